#include "elf/elf_bytes.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

void append_le(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

// One 56-byte program header whose fields all differ, `seed` apart.
std::string program_header(std::uint64_t seed) {
  std::string out;
  append_le(out, seed + 1, 4);  // p_type
  append_le(out, seed + 2, 4);  // p_flags
  for (std::uint64_t field = 3; field <= 8; ++field)
    append_le(out, seed << 32 | field, 8);  // p_offset ... p_align
  return out;
}

using Entries = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

std::string dynamic_table(const Entries& entries) {
  std::string out;
  for (const auto& [tag, value] : entries) {
    append_le(out, tag, 8);
    append_le(out, value, 8);
  }
  return out;
}

}  // namespace

TEST(ElfBytesProgramHeaders, EachFieldIsReadFromItsOwnPlaceAndOnlyWholeRecords) {
  // Two records and the start of a third, which is left out.
  const std::string table = program_header(0x10) + program_header(0x20) + std::string(20, '\x7f');
  const std::vector<Elf64_Phdr> headers = program_headers_parse(table);
  ASSERT_EQ(headers.size(), 2u);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const std::uint64_t seed = 0x10 * (i + 1);
    const Elf64_Phdr& h = headers[i];
    EXPECT_EQ(h.p_type, seed + 1) << i;
    EXPECT_EQ(h.p_flags, seed + 2) << i;
    EXPECT_EQ(h.p_offset, seed << 32 | 3) << i;
    EXPECT_EQ(h.p_vaddr, seed << 32 | 4) << i;
    EXPECT_EQ(h.p_paddr, seed << 32 | 5) << i;
    EXPECT_EQ(h.p_filesz, seed << 32 | 6) << i;
    EXPECT_EQ(h.p_memsz, seed << 32 | 7) << i;
    EXPECT_EQ(h.p_align, seed << 32 | 8) << i;
  }
}

TEST(ElfBytesDynamicTable, EachWalkEndsWhereItsRuleSays) {
  // At offset 8 of the file: a need, DT_NULL, a need after it, and half an entry.
  const std::string file = std::string(8, '\0') +
                           dynamic_table({{DT_NEEDED, 1}, {DT_NULL, 0}, {DT_NEEDED, 2}}) +
                           std::string(8, '\x01');
  const ElfMemoryBytes bytes(file);
  const std::uint64_t whole = 3 * sizeof(Elf64_Dyn) + 8;
  const struct {
    const char* what;
    std::uint64_t offset, size;
    DynamicTableEnd end;
    Entries visited;
    std::string error;
  } cases[] = {
      // the loader's walk stops at DT_NULL
      {"first null", 8, whole, DynamicTableEnd::kFirstNull, {{DT_NEEDED, 1}}, ""},
      // the audit's walk goes on to the last whole entry
      {"segment end",
       8,
       whole,
       DynamicTableEnd::kSegmentEnd,
       {{DT_NEEDED, 1}, {DT_NULL, 0}, {DT_NEEDED, 2}},
       ""},
      // less than one entry: nothing is read, wherever it points
      {"no whole entry", 1 << 20, sizeof(Elf64_Dyn) - 1, DynamicTableEnd::kSegmentEnd, {}, ""},
      // more entries than the file holds: refused before any is visited
      {"beyond",
       8,
       whole + sizeof(Elf64_Dyn),
       DynamicTableEnd::kSegmentEnd,
       {},
       "dynamic section lies beyond the end of the file"},
  };
  for (const auto& c : cases) {
    Entries visited;
    std::string error;
    try {
      dynamic_table_walk(
          bytes, c.offset, c.size, c.end,
          [&](std::uint64_t tag, std::uint64_t value) { visited.emplace_back(tag, value); });
    } catch (const ElfReadError& e) {
      error = e.what();
      EXPECT_EQ(e.kind, ElfReadError::kBeyond) << c.what;
    }
    EXPECT_EQ(visited, c.visited) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}
