#pragma once
// Whether the loader can map a shared object's PT_LOAD segments, judged as
// it maps them (nothing is mapped here).

#include <elf.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SegmentMapping {
  std::string refusal;  // the loader's words when it refuses the object
  std::string fault;    // why it would crash mapping it
};

// The mapping of an ET_DYN object of `file_size` bytes with `headers`.
SegmentMapping segments_map(const std::vector<Elf64_Phdr>& headers, std::uint64_t file_size);

// The file offset of `vaddr` through the first PT_LOAD whose file part
// holds it, and in `room` the bytes of that part from there on.
std::optional<std::uint64_t> segment_offset_of(const std::vector<Elf64_Phdr>& headers,
                                               std::uint64_t vaddr, std::uint64_t& room);
