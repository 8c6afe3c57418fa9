#pragma once
// The bytes of one ELF file, read bounded from a file or from memory, and
// the two tables every reading starts from: the program headers and the
// dynamic table.

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/unique_fd.h"

// The bytes of one ELF file, read piece by piece and never past its end:
// an open file (pread) or an image in memory.
class ElfBytes {
 public:
  virtual ~ElfBytes() = default;
  std::uint64_t size() const { return size_; }

  // `length` bytes at `offset`; throws ElfReadError with `what` (a phrase
  // naming the structure) when they are not all inside the file or cannot
  // be read. The size is checked before anything is allocated.
  std::string read(std::uint64_t offset, std::uint64_t length, const char* what) const;

  // Unsigned little-endian number of `width` bytes (2, 4 or 8) at `offset`.
  std::uint64_t number(std::uint64_t offset, int width, const char* what) const;

  // The NUL-terminated text at `offset`, at most `limit` bytes long before
  // its NUL; throws when it runs past the end of the file or the limit.
  std::string text(std::uint64_t offset, std::uint64_t limit, const char* what) const;

 protected:
  explicit ElfBytes(std::uint64_t size) : size_(size) {}
  // Reads exactly `length` bytes at `offset` (inside the file) into `out`.
  virtual bool read_at(std::uint64_t offset, std::size_t length, char* out) const = 0;

 private:
  std::uint64_t size_;
};

// What the ELF library could not read or judge; the message says which and
// why, the kind what a caller with words of its own makes of it.
struct ElfReadError : std::runtime_error {
  enum Kind {
    kDamaged,     // it is there but makes no sense, or claims more than any real file
    kBeyond,      // it lies (partly) beyond the end of the file
    kUnreadable,  // reading the file failed
    kLoaderCrash,  // the loader, reading it where it is mapped, would fault
    kOverBudget,   // judging it would take more work or memory than one check may
  };
  explicit ElfReadError(const std::string& what, Kind why = kDamaged)
      : std::runtime_error(what), kind(why) {}
  Kind kind;
};

// An image held in memory (tests, fuzzing).
class ElfMemoryBytes : public ElfBytes {
 public:
  explicit ElfMemoryBytes(std::string image);

 private:
  bool read_at(std::uint64_t offset, std::size_t length, char* out) const override;
  std::string image_;
};

// Bytes held elsewhere, which must outlive this object (a large image read once).
class ElfViewBytes : public ElfBytes {
 public:
  explicit ElfViewBytes(std::string_view image) : ElfBytes(image.size()), image_(image) {}

 private:
  bool read_at(std::uint64_t offset, std::size_t length, char* out) const override;
  std::string_view image_;
};

// An open regular file; the descriptor is closed with the object. The many
// small reads of a parse are served from two windows of the file, each filled
// by one pread.
class ElfFileBytes : public ElfBytes {
 public:
  ElfFileBytes(UniqueFd fd, std::uint64_t size) : ElfBytes(size), fd_(std::move(fd)) {}

 private:
  bool read_at(std::uint64_t offset, std::size_t length, char* out) const override;
  bool pread_all(std::uint64_t offset, std::size_t length, char* out) const;

  struct Window {
    std::uint64_t offset = 0;
    std::string bytes;
    unsigned used = 0;  // when it last served, for choosing which one to refill
  };
  UniqueFd fd_;
  mutable Window windows_[2];
  mutable unsigned uses_ = 0;
};

// The records of a 64-bit little-endian program header table held in
// `table`: one a whole 56 bytes, a partial one at the end left out.
std::vector<Elf64_Phdr> program_headers_parse(const std::string& table);

// The program header table as the loader reads it: e_phnum records at
// e_phoff, each e_phentsize bytes, which must be those of a 64-bit file.
// Throws ElfReadError naming the structure that could not be read.
std::vector<Elf64_Phdr> program_headers_read(const ElfBytes& bytes);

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
