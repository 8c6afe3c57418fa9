/*
 * Lists the libraries a 64-bit ELF file asks for by following the chain file header, program
 * headers, dynamic table, string table, names. The file size is measured once and passed down, so
 * that each block read is checked against it. Helpers seek to absolute offsets on one shared
 * stream and do not rely on where the last read left it. A block that does not fit raises an
 * exception, which the stream overload turns into no value; a file without a dynamic segment or a
 * usable string table gives an empty list instead.
 */
#include "elf_reader.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace {

constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kPtDynamic = 2;
constexpr std::uint64_t kDtNeeded = 1;
constexpr std::uint64_t kDtStrtab = 5;
// Sizes of the ELF64 file header, program header and dynamic entry as laid out on disk; the field
// offsets used below belong to this layout.
constexpr std::uint64_t kFileHeaderSize = 64;
constexpr std::uint64_t kProgramHeaderSize = 56;
constexpr std::uint64_t kDynamicEntrySize = 16;

struct ProgramHeader {
  std::uint32_t type;
  std::uint64_t offset;
  std::uint64_t vaddr;
  // Bytes present in the file, not the size in memory: an address past them has no file offset to
  // read from.
  std::uint64_t filesz;
};

struct DynamicEntry {
  std::uint64_t tag;
  // Meaning depends on the tag: a virtual address for DT_STRTAB, an offset into the string table
  // for DT_NEEDED.
  std::uint64_t value;
};

// Little-endian field of `width` bytes at `at`.
std::uint64_t field(const unsigned char* at, int width) {
  std::uint64_t value = 0;
  // Starts at the most significant byte, the last one: bytes 34 12 give 0x12, then 0x1234.
  for (int i = width - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// Reads `size` bytes at `offset`, or raises `failure` when they are not all
// inside the file; the size is checked before anything is allocated.
std::vector<unsigned char> read_block(std::istream& in, std::uint64_t file_size,
                                      std::uint64_t offset, std::uint64_t size,
                                      const char* failure) {
  // Nothing to read cannot fail, wherever the offset points.
  if (size == 0) return {};
  // Written as a subtraction because offset + size could wrap around. In a file of 100 bytes,
  // offset 90 leaves 10, so size 20 fails.
  if (offset > file_size || size > file_size - offset) throw std::runtime_error(failure);
  std::vector<unsigned char> block(static_cast<std::size_t>(size));
  // An earlier read that ran into the end of the file leaves failure flags set, and the seek would
  // fail with them.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(size)))
    throw std::runtime_error(failure);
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
  // A two-byte count, so the table size below is at most 65535 * 56 and cannot overflow; with 0
  // the table is empty and the loop never indexes it.
  const std::uint64_t phnum = field(&header[56], 2);
  const std::vector<unsigned char> table = read_block(
      in, file_size, phoff, phnum * kProgramHeaderSize, "Failed to read program headers");
  std::vector<ProgramHeader> headers;
  for (std::uint64_t i = 0; i < phnum; ++i) {
    const unsigned char* at = &table[i * kProgramHeaderSize];
    // Type at 0, file offset at 8, virtual address at 16, size in the file at 32; the flags at 4
    // and the physical address at 24 are skipped.
    headers.push_back({static_cast<std::uint32_t>(field(at, 4)), field(at + 8, 8),
                       field(at + 16, 8), field(at + 32, 8)});
  }
  return headers;
}

std::vector<DynamicEntry> read_dynamic_table(std::istream& in, std::uint64_t file_size,
                                             const ProgramHeader& dynamic) {
  // Rounds down, so a segment of 40 bytes gives two entries and its last 8 bytes are ignored.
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
  // With vaddr 0x1000, offset 0x400 and filesz 0x200, address 0x1050 maps to 0x450. The vaddr test
  // comes first so that the subtraction cannot wrap.
  for (const ProgramHeader& header : headers)
    if (header.type == kPtLoad && header.vaddr <= address && address - header.vaddr < header.filesz)
      return address - header.vaddr + header.offset;
  return 0;
}

std::vector<std::string> read_names(std::istream& in, std::uint64_t file_size) {
  const std::vector<ProgramHeader> headers = read_program_headers(in, file_size);
  // Points into `headers`, which must therefore stay unchanged while it is in use.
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
  // 0 can stand for "not mapped" because the ELF header occupies the start of the file.
  if (strtab == 0) return {};
  std::vector<std::string> names;
  // DT_NULL does not end the walk: every whole entry within p_filesz counts.
  for (const DynamicEntry& entry : entries)
    if (entry.tag == kDtNeeded) names.push_back(read_name(in, file_size, strtab + entry.value));
  return names;
}

}  // namespace

// Reads the identification bytes from the current position, so the stream has to stand at its
// start when passed in.
std::optional<std::vector<std::string>> read_needed_libraries(std::istream& in) {
  char ident[16];
  if (!in.read(ident, sizeof ident)) return std::nullopt;
  if (ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F' || ident[4] != 2)
    return std::nullopt;
  in.clear();
  const std::streamoff end = in.seekg(0, std::ios::end).tellg();
  // A failed seek or tell reports -1, which would become a huge file size once cast to unsigned.
  if (end < 0) return std::nullopt;
  try {
    return read_names(in, static_cast<std::uint64_t>(end));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<std::string>> read_needed_libraries(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return std::nullopt;
  return read_needed_libraries(file);
}
