#include "elf/elf_bytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

namespace {

constexpr std::uint64_t kDynamicEntryLimit = 1 << 16;

}  // namespace

std::string ElfBytes::read(std::uint64_t offset, std::uint64_t length, const char* what) const {
  // Comparing by subtraction avoids offset + length, which could wrap around; testing offset first
  // keeps the subtraction from going below zero.
  if (offset > size_ || length > size_ - offset)
    throw ElfReadError(std::string(what) + " lies beyond the end of the file",
                       ElfReadError::kBeyond);
  std::string block(static_cast<std::size_t>(length), '\0');
  if (length > 0 && !read_at(offset, block.size(), block.data()))
    throw ElfReadError(std::string("cannot read ") + what, ElfReadError::kUnreadable);
  return block;
}

std::uint64_t ElfBytes::number(std::uint64_t offset, int width, const char* what) const {
  // Read into the stack: a parse reads thousands of these.
  unsigned char block[8];
  const auto length = static_cast<std::uint64_t>(width);
  if (width < 1 || width > 8 || offset > size_ || length > size_ - offset)
    throw ElfReadError(std::string(what) + " lies beyond the end of the file",
                       ElfReadError::kBeyond);
  if (!read_at(offset, static_cast<std::size_t>(width), reinterpret_cast<char*>(block)))
    throw ElfReadError(std::string("cannot read ") + what, ElfReadError::kUnreadable);
  std::uint64_t value = 0;
  // Starts at the highest byte, so the bytes 34 12 give 0x1234.
  for (int i = width - 1; i >= 0; --i) value = value << 8 | block[i];
  return value;
}

std::string ElfBytes::text(std::uint64_t offset, std::uint64_t limit, const char* what) const {
  if (offset >= size_)
    throw ElfReadError(std::string(what) + " lies beyond the end of the file",
                       ElfReadError::kBeyond);
  std::string result;
  constexpr std::uint64_t kChunk = 256;
  char chunk[kChunk];
  while (true) {
    const std::uint64_t at = offset + result.size();
    if (at >= size_)
      throw ElfReadError(std::string(what) + " runs past the end of the file",
                         ElfReadError::kBeyond);
    // The chunk is cut at the file's end because read_at must be given a range inside the file.
    const auto length = static_cast<std::size_t>(std::min(kChunk, size_ - at));
    if (!read_at(at, length, chunk))
      throw ElfReadError(std::string("cannot read ") + what, ElfReadError::kUnreadable);
    const char* nul = static_cast<const char*>(std::memchr(chunk, '\0', length));
    result.append(chunk, nul ? static_cast<std::size_t>(nul - chunk) : length);
    // Tested after each chunk, so at most 256 bytes beyond the limit are gathered; a text of
    // exactly `limit` bytes passes.
    if (result.size() > limit) throw ElfReadError(std::string(what) + " is too long");
    if (nul) return result;
  }
}

// The base is initialised first, so the size is taken before the image is moved from.
ElfMemoryBytes::ElfMemoryBytes(std::string image) : ElfBytes(image.size()), image_(std::move(image)) {}

bool ElfMemoryBytes::read_at(std::uint64_t offset, std::size_t length, char* out) const {
  std::memcpy(out, image_.data() + offset, length);
  return true;
}

bool ElfViewBytes::read_at(std::uint64_t offset, std::size_t length, char* out) const {
  std::memcpy(out, image_.data() + offset, length);
  return true;
}

bool ElfFileBytes::read_at(std::uint64_t offset, std::size_t length, char* out) const {
  constexpr std::uint64_t kWindow = 16 * 1024;
  // A read of at most 8 KiB, with up to 4 KiB of lead before it, fits in a 16 KiB window; larger
  // reads go straight to the file.
  if (length > kWindow / 2) return pread_all(offset, length, out);
  ++uses_;
  for (Window& window : windows_)
    if (offset >= window.offset && offset + length <= window.offset + window.bytes.size()) {
      std::memcpy(out, window.bytes.data() + (offset - window.offset), length);
      window.used = uses_;
      return true;
    }
  // Refills the window that served longest ago, so reads that alternate between two tables keep
  // both in memory.
  Window& window = windows_[0].used <= windows_[1].used ? windows_[0] : windows_[1];
  // The window starts a little before the read: tables are also read backwards.
  window.offset = offset - std::min(offset, kWindow / 4);
  window.bytes.assign(static_cast<std::size_t>(std::min(kWindow, size() - window.offset)), '\0');
  if (!pread_all(window.offset, window.bytes.size(), window.bytes.data())) {
    // The offset has already moved, so leftover bytes would later be served as the file's
    // contents.
    window.bytes.clear();
    return false;
  }
  window.used = uses_;
  std::memcpy(out, window.bytes.data() + (offset - window.offset), length);
  return true;
}

bool ElfFileBytes::pread_all(std::uint64_t offset, std::size_t length, char* out) const {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got =
        pread(fd_.get(), out + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::vector<Elf64_Phdr> program_headers_parse(const std::string& table) {
  const ElfMemoryBytes entries(table);
  const auto field = [&entries](std::uint64_t at, std::size_t offset, std::size_t width) {
    return entries.number(at + offset, static_cast<int>(width), "program header");
  };
  std::vector<Elf64_Phdr> headers;
  for (std::uint64_t at = 0; at + sizeof(Elf64_Phdr) <= table.size(); at += sizeof(Elf64_Phdr)) {
    Elf64_Phdr h;
    h.p_type = static_cast<Elf64_Word>(field(at, offsetof(Elf64_Phdr, p_type), sizeof h.p_type));
    h.p_flags = static_cast<Elf64_Word>(field(at, offsetof(Elf64_Phdr, p_flags), sizeof h.p_flags));
    h.p_offset = field(at, offsetof(Elf64_Phdr, p_offset), sizeof h.p_offset);
    h.p_vaddr = field(at, offsetof(Elf64_Phdr, p_vaddr), sizeof h.p_vaddr);
    h.p_paddr = field(at, offsetof(Elf64_Phdr, p_paddr), sizeof h.p_paddr);
    h.p_filesz = field(at, offsetof(Elf64_Phdr, p_filesz), sizeof h.p_filesz);
    h.p_memsz = field(at, offsetof(Elf64_Phdr, p_memsz), sizeof h.p_memsz);
    h.p_align = field(at, offsetof(Elf64_Phdr, p_align), sizeof h.p_align);
    headers.push_back(h);
  }
  return headers;
}

std::vector<Elf64_Phdr> program_headers_read(const ElfBytes& bytes) {
  const std::uint64_t phoff = bytes.number(offsetof(Elf64_Ehdr, e_phoff), 8, "file header");
  const std::uint64_t phentsize = bytes.number(offsetof(Elf64_Ehdr, e_phentsize), 2, "file header");
  const std::uint64_t phnum = bytes.number(offsetof(Elf64_Ehdr, e_phnum), 2, "file header");
  if (phnum > 0 && phentsize != sizeof(Elf64_Phdr))
    throw ElfReadError("ELF file's phentsize not the expected size");
  return program_headers_parse(
      bytes.read(phoff, phnum * sizeof(Elf64_Phdr), "program header table"));
}

void dynamic_table_walk(const ElfBytes& bytes, std::uint64_t offset, std::uint64_t size,
                        DynamicTableEnd end,
                        const std::function<void(std::uint64_t tag, std::uint64_t value)>& visit) {
  const std::uint64_t count = size / sizeof(Elf64_Dyn);
  if (count == 0) return;
  if (offset > bytes.size() || count * sizeof(Elf64_Dyn) > bytes.size() - offset)
    throw ElfReadError("dynamic section lies beyond the end of the file", ElfReadError::kBeyond);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i == kDynamicEntryLimit) throw ElfReadError("too many dynamic entries");
    const std::uint64_t at = offset + i * sizeof(Elf64_Dyn);
    const std::uint64_t tag = bytes.number(at + offsetof(Elf64_Dyn, d_tag), 8, "dynamic entry");
    const std::uint64_t value = bytes.number(at + offsetof(Elf64_Dyn, d_un), 8, "dynamic entry");
    if (tag == DT_NULL && end == DynamicTableEnd::kFirstNull) return;
    visit(tag, value);
  }
}
