#pragma once
// A shared object as the loader's reads see it once mapped: the file pages
// of its PT_LOAD segments, the zeros it puts past their file parts, and
// nothing elsewhere. Nothing is mapped here; addresses are the object's own
// (its load address left out).

#include <cstdint>
#include <string>
#include <vector>

#include "elf/elf_bytes.h"

struct LoadSegment {
  std::uint64_t offset = 0, vaddr = 0, filesz = 0, memsz = 0;
};

// Whether every page from `start` to `end` (page-aligned, start < end) is
// part of the object's mapping: its reservation, holes between segments
// included, and each segment's file pages and zero fill.
bool mapping_spans(const std::vector<LoadSegment>& loads, std::uint64_t start, std::uint64_t end);

// How far either side of an object's mapping a process has mapped other
// objects, as far as this check counts on.
constexpr std::uint64_t kBesideMapping = 1 << 20;
constexpr std::uint64_t kGapBelowMapping = 64 << 10;

class MappedImage {
 public:
  // `loads`: the PT_LOAD segments in the file's order; `file` must outlive this.
  MappedImage(const ElfBytes& file, const std::vector<LoadSegment>& loads);

  // Unsigned little-endian number of `width` bytes (2, 4 or 8) at `address`.
  // A byte where the loader would fault throws ElfReadError of kind
  // kLoaderCrash: "its WHAT lies outside every loaded segment".
  std::uint64_t number(std::uint64_t address, int width, const char* what) const;

  // Whether the byte at `address` is mapped (a read there would not fault).
  bool mapped(std::uint64_t address) const;

  // Whether `address` lies outside the object's reservation but within
  // kBesideMapping bytes of it, where a process has mapped other objects: a
  // read there finds bytes this check cannot know, not a fault. Above lie
  // those loaded before it, from its last page on; below, its own libraries,
  // mapped after it wherever they fit, so the first kGapBelowMapping bytes
  // below it are taken for a fault.
  bool beside(std::uint64_t address) const;

  // How many bytes from `address` on, up to `limit`, can be read without a fault.
  std::uint64_t mapped_run(std::uint64_t address, std::uint64_t limit) const;

  // The `length` bytes at `address`; faults as number().
  std::string read(std::uint64_t address, std::uint64_t length, const char* what) const;

  // The NUL-terminated text at `address`, at most `limit` bytes before its
  // NUL (ElfReadError "WHAT is too long" past it); faults as number().
  std::string text(std::uint64_t address, std::uint64_t limit, const char* what) const;

 private:
  enum class Kind { kFile, kZero, kNone };
  struct Region {
    std::uint64_t start, end;  // [start, end)
    Kind kind;
    std::uint64_t offset;  // of `start` in the file, for kFile
  };
  // Up to `length` bytes at `address` into `out` (when not null), all of one
  // region; returns how many (at least 1), or throws where nothing can be read.
  std::size_t read_run(std::uint64_t address, std::size_t length, char* out,
                       const char* what) const;

  const ElfBytes& file_;
  std::vector<Region> regions_;  // a later region covers the earlier ones
};
