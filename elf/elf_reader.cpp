#include "elf/elf_reader.h"

#include <elf.h>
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

#include "elf/elf_bytes.h"
#include "elf/elf_object.h"

namespace {

// Nothing to read cannot fail, wherever the offset points.
std::string block_read(const ElfBytes& bytes, std::uint64_t offset, std::uint64_t size,
                       const char* what) {
  if (size == 0) return {};
  return bytes.read(offset, size, what);
}

// Bytes from `offset` up to a NUL or the end of the file; empty when the
// offset is at or past the end.
std::string name_read(const ElfBytes& bytes, std::uint64_t offset) {
  std::string name;
  constexpr std::uint64_t kChunk = 256;
  for (std::uint64_t at = offset; at < bytes.size();) {
    const std::uint64_t length = std::min(kChunk, bytes.size() - at);
    const std::string chunk = bytes.read(at, length, "name");
    const std::size_t nul = chunk.find('\0');
    name.append(chunk, 0, nul);
    if (nul != std::string::npos) break;
    at += length;
  }
  return name;
}

// A program header is always taken as 56 bytes, whatever e_phentsize says,
// and no table is read where there are none, wherever e_phoff points.
std::vector<Elf64_Phdr> audit_headers_read(const ElfBytes& bytes) {
  const std::string header = bytes.read(0, sizeof(Elf64_Ehdr), "file header");
  const ElfMemoryBytes fields(header);
  const std::uint64_t phoff = fields.number(offsetof(Elf64_Ehdr, e_phoff), 8, "file header");
  const std::uint64_t phnum = fields.number(offsetof(Elf64_Ehdr, e_phnum), 2, "file header");
  return program_headers_parse(
      block_read(bytes, phoff, phnum * sizeof(Elf64_Phdr), "program headers"));
}

// File offset of a virtual address through the first PT_LOAD that holds it; 0 when none does.
std::uint64_t file_offset_of(const std::vector<Elf64_Phdr>& headers, std::uint64_t address) {
  for (const Elf64_Phdr& header : headers)
    if (header.p_type == PT_LOAD && header.p_vaddr <= address &&
        address - header.p_vaddr < header.p_filesz)
      return address - header.p_vaddr + header.p_offset;
  return 0;
}

// What the audit takes from the dynamic table: every DT_NEEDED and the
// first DT_STRTAB in the whole segment, DT_NULL or not, and the search
// paths as the loader takes them, the last entry of each tag before the
// first DT_NULL.
struct DynamicFacts {
  std::vector<std::uint64_t> needed;
  std::uint64_t strtab = 0;
  std::optional<std::uint64_t> runpath, rpath;
};

DynamicFacts dynamic_facts_read(const ElfBytes& bytes, const Elf64_Phdr& dynamic) {
  DynamicFacts facts;
  bool strtab_seen = false;
  bool after_null = false;
  dynamic_table_walk(bytes, dynamic.p_offset, dynamic.p_filesz, DynamicTableEnd::kSegmentEnd,
                     [&](std::uint64_t tag, std::uint64_t value) {
                       if (tag == DT_NULL) after_null = true;
                       if (tag == DT_NEEDED) facts.needed.push_back(value);
                       if (tag == DT_STRTAB && !strtab_seen) {
                         facts.strtab = value;
                         strtab_seen = true;
                       }
                       if (!after_null && tag == DT_RUNPATH) facts.runpath = value;
                       if (!after_null && tag == DT_RPATH) facts.rpath = value;
                     });
  return facts;
}

// The DT_NEEDED names: the bytes from the first name to the end of the last
// are read once, and every name is a view into them, so that names that
// overlap or repeat cost nothing more.
ElfDynamic needed_names_read(const ElfBytes& bytes, const std::vector<std::uint64_t>& values,
                             std::uint64_t strtab) {
  std::vector<std::uint64_t> offsets;  // in the file; a name at or past its end is empty
  for (const std::uint64_t value : values) offsets.push_back(strtab + value);
  std::vector<std::uint64_t> starts;
  for (const std::uint64_t offset : offsets)
    if (offset < bytes.size()) starts.push_back(offset);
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
  auto strings =
      std::make_shared<std::string>(block_read(bytes, first, last - first, "needed library names"));
  *strings += name_read(bytes, last);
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
    if (offset >= bytes.size()) {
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

ElfDynamic dynamic_read(const ElfBytes& bytes) {
  const std::vector<Elf64_Phdr> headers = audit_headers_read(bytes);
  const Elf64_Phdr* dynamic = nullptr;
  for (const Elf64_Phdr& header : headers)
    if (header.p_type == PT_DYNAMIC) {
      dynamic = &header;
      break;
    }
  if (dynamic == nullptr) return {};
  const DynamicFacts facts = dynamic_facts_read(bytes, *dynamic);
  if (facts.strtab == 0) return {};
  const std::uint64_t strtab = file_offset_of(headers, facts.strtab);
  if (strtab == 0) return {};
  ElfDynamic result = needed_names_read(bytes, facts.needed, strtab);
  if (facts.runpath) result.runpath = name_read(bytes, strtab + *facts.runpath);
  if (facts.rpath) result.rpath = name_read(bytes, strtab + *facts.rpath);
  return result;
}

std::vector<std::string> names_copy(const std::vector<std::string_view>& names) {
  return {names.begin(), names.end()};
}

ElfReading unreadable(ElfProblem problem) {
  return {std::nullopt, problem};
}

// The audit's words for a structure that could not be read.
ElfProblem problem_of(const ElfReadError& error) {
  switch (error.kind) {
    case ElfReadError::kBeyond:
      return ElfProblem::kCutShort;
    case ElfReadError::kUnreadable:
    case ElfReadError::kDamaged:
    case ElfReadError::kLoaderCrash:
    case ElfReadError::kOverBudget:
      return ElfProblem::kNotReadable;
  }
  return ElfProblem::kNotReadable;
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

ElfReading elf_dynamic_read(const ElfBytes& bytes) {
  try {
    const std::string ident =
        bytes.read(0, std::min<std::uint64_t>(EI_NIDENT, bytes.size()), "ELF header");
    if (ident.size() < 4 || ident.compare(0, SELFMAG, ELFMAG) != 0)
      return unreadable(ElfProblem::kNotElf);
    if (ident.size() < EI_NIDENT) return unreadable(ElfProblem::kCutShort);
    const auto elf_class = static_cast<unsigned char>(ident[EI_CLASS]);
    if (elf_class == ELFCLASS32) return unreadable(ElfProblem::kThirtyTwoBit);
    if (elf_class != ELFCLASS64) return unreadable(ElfProblem::kNotSixtyFourBit);
    // Every number below is read little-endian; another encoding would come out reversed.
    if (static_cast<unsigned char>(ident[EI_DATA]) != ELFDATA2LSB)
      return unreadable(ElfProblem::kNotLittleEndian);
    return {dynamic_read(bytes), ElfProblem::kNone};
  } catch (const ElfReadError& error) {
    return unreadable(problem_of(error));
  } catch (const std::exception&) {
    return unreadable(ElfProblem::kNotReadable);
  }
}

ElfReading elf_dynamic_read(std::istream& in) {
  std::string image;
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0)
    image.append(block, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return unreadable(ElfProblem::kNotReadable);
  return elf_dynamic_read(ElfMemoryBytes(std::move(image)));
}

ElfReading elf_dynamic_read(const std::string& path) {
  int error = 0;
  const std::unique_ptr<ElfFileBytes> bytes = elf_file_open(path, error);
  if (!bytes) {
    if (error == ENOENT || error == ENOTDIR) return unreadable(ElfProblem::kMissing);
    // A FIFO or device is never opened: opening a FIFO waits for a writer.
    return unreadable(error == EISDIR ? ElfProblem::kDirectory : ElfProblem::kNotReadable);
  }
  return elf_dynamic_read(*bytes);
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
