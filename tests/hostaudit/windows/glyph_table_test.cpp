#include "hostaudit/windows/glyph_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

std::array<uint8_t, 8> glyph_rows(int code) {
  std::array<uint8_t, 8> rows{};
  for (int r = 0; r < 8; ++r) rows[r] = glyph_table[(code - 32) * 8 + r];
  return rows;
}

TEST(GlyphTable, TellingGlyphsHaveTheirRows) {
  const struct {
    int code;
    std::array<uint8_t, 8> rows;
  } cases[] = {
      {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {'!', {0x18, 0x3C, 0x3C, 0x18, 0x18, 0x00, 0x18, 0x00}},
      {'0', {0x7C, 0xC6, 0xCE, 0xDE, 0xF6, 0xE6, 0x7C, 0x00}},
      {'A', {0x30, 0x78, 0xCC, 0xCC, 0xFC, 0xCC, 0xCC, 0x00}},
      {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}},
      {'g', {0x00, 0x00, 0x76, 0xCC, 0xCC, 0x7C, 0x0C, 0xF8}},
      {'~', {0x76, 0xDC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.code)));
    EXPECT_EQ(glyph_rows(c.code), c.rows);
  }
}

// The glyphs keep their own spacing: the rightmost column stays clear but for
// the two glyphs that join their neighbours, and only the low marks and the
// descenders use the bottom row.
TEST(GlyphTable, GlyphsKeepTheirSpacing) {
  const std::string right_column = "*_";
  const std::string bottom_row = ",;_gjpqy";
  for (int code = 32; code <= 126; ++code) {
    SCOPED_TRACE(std::string(1, static_cast<char>(code)));
    const auto rows = glyph_rows(code);
    bool uses_right = false;
    for (uint8_t row : rows) uses_right |= (row & 0x01) != 0;
    EXPECT_EQ(uses_right, right_column.find(static_cast<char>(code)) != std::string::npos);
    EXPECT_EQ(rows[7] != 0, bottom_row.find(static_cast<char>(code)) != std::string::npos);
  }
}

// Every printable character but the space leaves a mark, and no two share a picture.
TEST(GlyphTable, GlyphsAreDistinct) {
  for (int a = 32; a <= 126; ++a) {
    if (a != ' ') {
      EXPECT_NE(glyph_rows(a), glyph_rows(' ')) << static_cast<char>(a);
    }
    for (int b = a + 1; b <= 126; ++b) {
      EXPECT_NE(glyph_rows(a), glyph_rows(b))
          << static_cast<char>(a) << " " << static_cast<char>(b);
    }
  }
}

}  // namespace
