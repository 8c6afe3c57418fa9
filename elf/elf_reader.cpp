#include "elf/elf_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <utility>

#include "elf/elf_constants.h"

namespace {

constexpr std::uint64_t kFileHeaderSize = 64;

struct ProgramHeader {
  std::uint32_t type;
  std::uint64_t offset;
  std::uint64_t vaddr;
  std::uint64_t filesz;
};

struct DynamicEntry {
  std::uint64_t tag;
  std::uint64_t value;
};

// Little-endian field of `width` bytes at `at`.
std::uint64_t field(const unsigned char* at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// A structure that could not be read, with the reason.
struct ReadFailure : std::runtime_error {
  ReadFailure(const char* what, ElfProblem why) : std::runtime_error(what), problem(why) {}
  ElfProblem problem;
};

// Reads `size` bytes at `offset`, or raises `failure` when they are not all
// inside the file; the size is checked before anything is allocated.
std::vector<unsigned char> read_block(std::istream& in, std::uint64_t file_size,
                                      std::uint64_t offset, std::uint64_t size,
                                      const char* failure) {
  // Nothing to read cannot fail, wherever the offset points.
  if (size == 0) return {};
  if (offset > file_size || size > file_size - offset)
    throw ReadFailure(failure, ElfProblem::kCutShort);
  std::vector<unsigned char> block(static_cast<std::size_t>(size));
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(size)))
    throw ReadFailure(failure, ElfProblem::kNotReadable);
  return block;
}

// Bytes from `offset` up to a NUL or the end of the file; stops quietly on any
// failed read or seek.
std::string read_name(std::istream& in, std::uint64_t file_size, std::uint64_t offset) {
  std::string name;
  if (offset >= file_size) return name;
  in.clear();
  if (!in.seekg(static_cast<std::streamoff>(offset))) return name;
  for (int byte = in.get(); byte != std::char_traits<char>::eof() && byte != 0; byte = in.get())
    name.push_back(static_cast<char>(byte));
  return name;
}

std::vector<ProgramHeader> read_program_headers(std::istream& in, std::uint64_t file_size) {
  const std::vector<unsigned char> header =
      read_block(in, file_size, 0, kFileHeaderSize, "Failed to read from file");
  const std::uint64_t phoff = field(&header[32], 8);
  const std::uint64_t phnum = field(&header[56], 2);
  const std::vector<unsigned char> table = read_block(
      in, file_size, phoff, phnum * kProgramHeaderSize, "Failed to read program headers");
  std::vector<ProgramHeader> headers;
  for (std::uint64_t i = 0; i < phnum; ++i) {
    const unsigned char* at = &table[i * kProgramHeaderSize];
    headers.push_back({static_cast<std::uint32_t>(field(at, 4)), field(at + 8, 8),
                       field(at + 16, 8), field(at + 32, 8)});
  }
  return headers;
}

std::vector<DynamicEntry> read_dynamic_table(std::istream& in, std::uint64_t file_size,
                                             const ProgramHeader& dynamic) {
  const std::uint64_t count = dynamic.filesz / kDynamicEntrySize;
  if (count == 0) return {};
  const std::vector<unsigned char> block = read_block(
      in, file_size, dynamic.offset, count * kDynamicEntrySize, "Failed to read dynamic section");
  std::vector<DynamicEntry> entries;
  for (std::uint64_t i = 0; i < count; ++i) {
    const unsigned char* at = &block[i * kDynamicEntrySize];
    entries.push_back({field(at, 8), field(at + 8, 8)});
  }
  return entries;
}

// File offset of a virtual address through the first PT_LOAD that holds it; 0 when none does.
std::uint64_t file_offset_of(const std::vector<ProgramHeader>& headers, std::uint64_t address) {
  for (const ProgramHeader& header : headers)
    if (header.type == kPtLoad && header.vaddr <= address && address - header.vaddr < header.filesz)
      return address - header.vaddr + header.offset;
  return 0;
}

// The search path of `tag` as the loader takes it: the last entry of that tag
// before the first DT_NULL.
std::optional<std::string> read_search_path(std::istream& in, std::uint64_t file_size,
                                            const std::vector<DynamicEntry>& entries,
                                            std::uint64_t strtab, std::uint64_t tag) {
  const DynamicEntry* found = nullptr;
  for (const DynamicEntry& entry : entries) {
    if (entry.tag == kDtNull) break;
    if (entry.tag == tag) found = &entry;
  }
  if (found == nullptr) return std::nullopt;
  return read_name(in, file_size, strtab + found->value);
}

// The DT_NEEDED names: the bytes from the first name to the end of the last
// are read once, and every name is a view into them, so that names that
// overlap or repeat cost nothing more. DT_NULL does not end the walk: every
// whole entry within p_filesz counts.
ElfDynamic read_needed_names(std::istream& in, std::uint64_t file_size,
                             const std::vector<DynamicEntry>& entries, std::uint64_t strtab) {
  std::vector<std::uint64_t> offsets;  // in the file; a name at or past its end is empty
  for (const DynamicEntry& entry : entries)
    if (entry.tag == kDtNeeded) offsets.push_back(strtab + entry.value);
  std::vector<std::uint64_t> starts;
  for (const std::uint64_t offset : offsets)
    if (offset < file_size) starts.push_back(offset);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  ElfDynamic result;
  if (starts.empty()) {
    result.needed.assign(offsets.size(), std::string_view());
    return result;
  }
  // Up to the last name's start, then that name, which may run to the end of
  // the file; a NUL after it ends every name that reaches it.
  const std::uint64_t first = starts.front();
  const std::uint64_t last = starts.back();
  const std::vector<unsigned char> head =
      read_block(in, file_size, first, last - first, "Failed to read needed library names");
  auto strings = std::make_shared<std::string>(head.begin(), head.end());
  *strings += read_name(in, file_size, last);
  strings->push_back('\0');
  // Each start's end, found from the last start back so that no byte is
  // searched twice, however the names overlap.
  std::vector<std::size_t> ends(starts.size());
  std::size_t end = strings->size() - 1;
  for (std::size_t i = starts.size(); i-- > 0;) {
    const std::size_t at = starts[i] - first;
    const std::size_t bound = i + 1 < starts.size() ? starts[i + 1] - first : strings->size();
    const void* nul = std::memchr(strings->data() + at, 0, bound - at);
    if (nul != nullptr) end = static_cast<const char*>(nul) - strings->data();
    ends[i] = end;
  }
  for (const std::uint64_t offset : offsets) {
    if (offset >= file_size) {
      result.needed.emplace_back();
      continue;
    }
    const std::size_t i = std::lower_bound(starts.begin(), starts.end(), offset) - starts.begin();
    const std::size_t at = offset - first;
    result.needed.emplace_back(strings->data() + at, ends[i] - at);
  }
  result.strings = std::move(strings);
  return result;
}

ElfDynamic read_dynamic(std::istream& in, std::uint64_t file_size) {
  const std::vector<ProgramHeader> headers = read_program_headers(in, file_size);
  const ProgramHeader* dynamic = nullptr;
  for (const ProgramHeader& header : headers)
    if (header.type == kPtDynamic) {
      dynamic = &header;
      break;
    }
  if (dynamic == nullptr) return {};
  const std::vector<DynamicEntry> entries = read_dynamic_table(in, file_size, *dynamic);
  std::uint64_t strtab_address = 0;
  for (const DynamicEntry& entry : entries)
    if (entry.tag == kDtStrtab) {
      strtab_address = entry.value;
      break;
    }
  if (strtab_address == 0) return {};
  const std::uint64_t strtab = file_offset_of(headers, strtab_address);
  if (strtab == 0) return {};
  ElfDynamic result = read_needed_names(in, file_size, entries, strtab);
  result.runpath = read_search_path(in, file_size, entries, strtab, kDtRunpath);
  result.rpath = read_search_path(in, file_size, entries, strtab, kDtRpath);
  return result;
}

std::vector<std::string> names_copy(const std::vector<std::string_view>& names) {
  return {names.begin(), names.end()};
}

ElfReading unreadable(ElfProblem problem) {
  return {std::nullopt, problem};
}

}  // namespace

std::string_view elf_problem_text(ElfProblem problem) {
  switch (problem) {
    case ElfProblem::kNone:
      return "";
    case ElfProblem::kMissing:
      return "missing";
    case ElfProblem::kNotReadable:
      return "not readable";
    case ElfProblem::kDirectory:
      return "directory";
    case ElfProblem::kNotElf:
      return "not ELF";
    case ElfProblem::kThirtyTwoBit:
      return "32-bit";
    case ElfProblem::kNotSixtyFourBit:
      return "not 64-bit";
    case ElfProblem::kNotLittleEndian:
      return "not little-endian";
    case ElfProblem::kCutShort:
      return "cut short";
  }
  return "";
}

ElfReading elf_dynamic_read(std::istream& in) {
  unsigned char ident[16];
  in.read(reinterpret_cast<char*>(ident), sizeof ident);
  const std::streamsize got = in.gcount();
  if (got < 4 || ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F')
    return unreadable(in.bad() ? ElfProblem::kNotReadable : ElfProblem::kNotElf);
  if (got < static_cast<std::streamsize>(sizeof ident)) return unreadable(ElfProblem::kCutShort);
  if (ident[4] == kElfClass32) return unreadable(ElfProblem::kThirtyTwoBit);
  if (ident[4] != kElfClass64) return unreadable(ElfProblem::kNotSixtyFourBit);
  // Every number below is read little-endian; another encoding would come out reversed.
  if (ident[5] != kElfDataLittle) return unreadable(ElfProblem::kNotLittleEndian);
  in.clear();
  const std::streamoff end = in.seekg(0, std::ios::end).tellg();
  if (end < 0) return unreadable(ElfProblem::kNotReadable);
  try {
    return {read_dynamic(in, static_cast<std::uint64_t>(end)), ElfProblem::kNone};
  } catch (const ReadFailure& failure) {
    return unreadable(failure.problem);
  } catch (const std::exception&) {
    return unreadable(ElfProblem::kNotReadable);
  }
}

ElfReading elf_dynamic_read(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0)
    return unreadable(errno == ENOENT || errno == ENOTDIR ? ElfProblem::kMissing
                                                          : ElfProblem::kNotReadable);
  if (S_ISDIR(status.st_mode)) return unreadable(ElfProblem::kDirectory);
  // A FIFO or device is never opened: opening a FIFO waits for a writer.
  if (!S_ISREG(status.st_mode)) return unreadable(ElfProblem::kNotReadable);
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return unreadable(ElfProblem::kNotReadable);
  return elf_dynamic_read(file);
}

std::optional<std::vector<std::string>> read_needed_libraries(std::istream& in) {
  const ElfReading reading = elf_dynamic_read(in);
  if (!reading.dynamic) return std::nullopt;
  return names_copy(reading.dynamic->needed);
}

std::optional<std::vector<std::string>> read_needed_libraries(const std::string& path) {
  const ElfReading reading = elf_dynamic_read(path);
  if (!reading.dynamic) return std::nullopt;
  return names_copy(reading.dynamic->needed);
}
