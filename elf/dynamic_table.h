#pragma once
// One walk of an ELF file's dynamic table over its bytes, under the rule of the reader that walks
// it.

#include <cstdint>
#include <functional>

#include "elf/elf_bytes.h"

// Where a walk of the dynamic table ends.
enum class DynamicTableEnd {
  kFirstNull,   // at the first DT_NULL, as the loader reads it
  kSegmentEnd,  // at the last whole entry within p_filesz: entries after a DT_NULL count too
};

// Calls `visit(tag, value)` for each entry of the dynamic segment at file
// offset `offset` of `size` bytes (p_filesz), in order, each read as it is
// walked: the size the segment claims is checked against the file but never
// allocated. Throws ElfReadError when the segment does not lie within the
// file or holds more entries than any real one (65 536).
void dynamic_table_walk(const ElfBytes& bytes, std::uint64_t offset, std::uint64_t size,
                        DynamicTableEnd end,
                        const std::function<void(std::uint64_t tag, std::uint64_t value)>& visit);
