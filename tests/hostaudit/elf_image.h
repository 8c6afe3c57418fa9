#pragma once
// Tiny 64-bit ELF images made byte by byte, for the shapes compilers never
// produce. Layout: file header, one PT_LOAD that maps the whole file at
// kImageBase, one PT_DYNAMIC, the dynamic entries, then the string table last,
// so that the string table can run into the end of the file.

#include <elf.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr std::uint64_t kImageBase = 0x400000;
constexpr std::uint64_t kPhoffField = 32;             // e_phoff
constexpr std::uint64_t kPhnumField = 56;             // e_phnum
constexpr std::uint64_t kLoadHeader = 64;             // first program header, PT_LOAD
constexpr std::uint64_t kDynamicHeader = 64 + 56;     // second program header, PT_DYNAMIC
constexpr std::uint64_t kDynamicTable = 64 + 2 * 56;  // first dynamic entry
constexpr std::uint64_t kOffsetField = 8;             // p_offset within a program header
constexpr std::uint64_t kVaddrField = 16;             // p_vaddr
constexpr std::uint64_t kFileszField = 32;            // p_filesz

// A DT_STRTAB value that the builder replaces with the string table's address.
constexpr std::uint64_t kStrtabHere = ~std::uint64_t{0};

struct DynamicEntry {
  std::uint64_t tag;
  std::uint64_t value;
};

// The image with these dynamic entries and this string table text.
std::string make_elf_image(const std::vector<DynamicEntry>& entries, const std::string& strtab);

// A well-formed image: DT_STRTAB, one DT_NEEDED per name, DT_NULL.
std::string make_needed_image(const std::vector<std::string>& names);

// Little-endian stores into an image.
void put_u16(std::string& image, std::uint64_t offset, std::uint16_t value);
void put_u64(std::string& image, std::uint64_t offset, std::uint64_t value);
