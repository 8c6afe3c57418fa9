#pragma once
// Reading an ELF file's needed libraries and search folders from its bytes.

#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "elf/elf_bytes.h"

// Why a file could not be read as a little-endian 64-bit ELF file.
enum class ElfProblem {
  kNone,
  kMissing,      // no such file
  kNotReadable,  // cannot be opened or read
  kDirectory,
  kNotElf,           // no ELF magic
  kThirtyTwoBit,     // ELFCLASS32
  kNotSixtyFourBit,  // any other class byte
  kNotLittleEndian,  // EI_DATA is not ELFDATA2LSB
  kCutShort,         // a structure leading to the names lies beyond the end of the file
};

// Short English words for a problem, for reports ("missing", "32-bit", ...); "" for kNone.
std::string_view elf_problem_text(ElfProblem problem);

// What the loader reads from the dynamic table to find the needed libraries.
struct ElfDynamic {
  std::vector<std::string_view> needed;  // DT_NEEDED names, in table order, exactly as stored
  std::optional<std::string> runpath;    // DT_RUNPATH, as stored
  std::optional<std::string> rpath;      // DT_RPATH, as stored
  // The bytes the DT_NEEDED names are read from, once however often they are
  // named: the names are views into them, and copies of this share them.
  std::shared_ptr<const std::string> strings = nullptr;
};

struct ElfReading {
  std::optional<ElfDynamic> dynamic;  // no value when the file is unreadable
  ElfProblem problem = ElfProblem::kNone;
};

// Reads the file at `path`, the image in `in`, or `bytes`.
ElfReading elf_dynamic_read(const std::string& path);
ElfReading elf_dynamic_read(std::istream& in);
ElfReading elf_dynamic_read(const ElfBytes& bytes);

// The DT_NEEDED names of a 64-bit ELF file, in dynamic-table order, exactly as
// stored. No value when the file cannot be opened, is not 64-bit little-endian
// ELF, or one of the structures leading to the names does not fit in it.
std::optional<std::vector<std::string>> read_needed_libraries(const std::string& path);

// The same for an ELF image read from `in`, which must be seekable.
std::optional<std::vector<std::string>> read_needed_libraries(std::istream& in);
