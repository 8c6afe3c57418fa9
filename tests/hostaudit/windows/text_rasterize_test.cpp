#include "hostaudit/windows/text_rasterize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hostaudit/windows/glyph_table.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kInk = 0xFF141414;

struct Placed {
  unsigned char code;
  int x;
  int y;
};

// The picture a list of glyph cells should give: white, with each cell's set
// bits inked where they fall inside the buffer.
std::vector<uint32_t> picture_expected(const std::vector<Placed>& cells, int width, int height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, kWhite);
  for (const Placed& cell : cells) {
    for (int r = 0; r < 8; ++r) {
      const uint8_t row = glyph_table[(cell.code - 32) * 8 + r];
      for (int k = 0; k < 8; ++k) {
        const int x = cell.x + k;
        const int y = cell.y + r;
        if ((row & (0x80 >> k)) != 0 && x < width && y < height) pixels[y * width + x] = kInk;
      }
    }
  }
  return pixels;
}

std::vector<Placed> run_of(unsigned char code, int count, int x, int y) {
  std::vector<Placed> cells;
  for (int i = 0; i < count; ++i) cells.push_back({code, x + 8 * i, y});
  return cells;
}

std::vector<Placed> joined(std::vector<std::vector<Placed>> parts) {
  std::vector<Placed> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct LayoutCase {
  const char* name;
  std::string text;
  int width;
  int height;
  std::function<std::vector<Placed>()> cells;
};

TEST(TextRasterize, PlacesGlyphsWrapsAndClips) {
  const std::string line75(75, 'x');
  const std::string lf50(50, '\n');
  const LayoutCase cases[] = {
      // Nothing to draw: the whole buffer is background.
      {"empty", "", 640, 480, [] { return std::vector<Placed>{}; }},
      // Line feeds only move the pen.
      {"line feeds only", "\n\n\n\n", 640, 480, [] { return std::vector<Placed>{}; }},
      // Advance 8, margins 20; a line feed returns to x 20 one pitch (9) lower.
      {"two lines", "A!\n0g", 640, 480,
       [] {
         return std::vector<Placed>{{'A', 20, 20}, {'!', 28, 20}, {'0', 20, 29}, {'g', 28, 29}};
       }},
      // 75 cells fill a line; the wrap and the line feed after it leave one empty line.
      {"75 then line feed", line75 + "\nA", 640, 480,
       [] {
         return joined({run_of('x', 75, 20, 20), {{'A', 20, 38}}});
       }},
      // The 76th character begins the next line.
      {"76th character wraps", line75 + "AB", 640, 480,
       [] {
         return joined({run_of('x', 75, 20, 20), {{'A', 20, 29}, {'B', 28, 29}}});
       }},
      // Bytes outside 32..126 (and a zero byte) take one blank cell each.
      {"unprintable bytes",
       std::string("\t\r\x7f\xff\0\xc3\xa9"
                   "A",
                   8),
       640, 480,
       [] {
         return std::vector<Placed>{{'A', 76, 20}};
       }},
      // Blank cells count towards wrapping.
      {"blank cells wrap", std::string(75, '\x01') + "A", 640, 480,
       [] {
         return std::vector<Placed>{{'A', 20, 29}};
       }},
      // Line feeds reach into the bottom margin: y 470 whole, y 479 only its top row.
      {"line feeds into the margin", lf50 + "A\nA\nA", 640, 480,
       [] {
         return std::vector<Placed>{{'A', 20, 470}, {'A', 20, 479}};
       }},
      // The wrap after line 48 (y 452) ends the walk; later line feeds draw nothing.
      {"wrap at the bottom margin stops", std::string(75 * 49, 'x') + "AB\nC", 640, 480,
       [] {
         std::vector<Placed> cells;
         for (int m = 0; m < 49; ++m) {
           auto line = run_of('x', 75, 20, 20 + 9 * m);
           cells.insert(cells.end(), line.begin(), line.end());
         }
         return cells;
       }},
      // A cell over the right and bottom edges of a small buffer is cut there,
      // and the line being full at the bottom ends the walk.
      {"small buffer clips", "AB", 24, 23,
       [] {
         return std::vector<Placed>{{'A', 20, 20}};
       }},
      // The wrap test uses the buffer's own width: at 100 seven cells end at x 75,
      // an eighth would end at 83, inside the margin that starts at 80.
      {"narrow buffer wraps", "ABCDEFGHI", 100, 60,
       [] {
         return std::vector<Placed>{{'A', 20, 20}, {'B', 28, 20}, {'C', 36, 20},
                                    {'D', 44, 20}, {'E', 52, 20}, {'F', 60, 20},
                                    {'G', 68, 20}, {'H', 20, 29}, {'I', 28, 29}};
       }},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> pixels(static_cast<size_t>(c.width) * c.height, 0x12345678);
    text_rasterize(c.text.data(), c.text.size(), pixels.data(), c.width, c.height);
    const std::vector<uint32_t> expected = picture_expected(c.cells(), c.width, c.height);
    size_t differing = 0;
    for (size_t i = 0; i < pixels.size(); ++i) differing += pixels[i] != expected[i];
    EXPECT_EQ(differing, 0u);
  }
}

// A few pixels stated outright, so that the placement checks above do not
// rest on glyph_table alone.
TEST(TextRasterize, InkAndBackgroundValues) {
  std::vector<uint32_t> pixels(64 * 40, 0);
  text_rasterize("!", 1, pixels.data(), 64, 40);
  EXPECT_EQ(pixels[20 * 64 + 23], 0xFF141414u);  // '!' row 0 is 0x18: columns 3 and 4
  EXPECT_EQ(pixels[20 * 64 + 24], 0xFF141414u);
  EXPECT_EQ(pixels[20 * 64 + 22], 0xFFFFFFFFu);
  EXPECT_EQ(pixels[25 * 64 + 23], 0xFFFFFFFFu);  // row 5 is empty
  EXPECT_EQ(pixels[0], 0xFFFFFFFFu);
  EXPECT_EQ(pixels[64 * 40 - 1], 0xFFFFFFFFu);
}

// Text that has been cut short must not be read past its length.
TEST(TextRasterize, ReadsOnlyLengthBytes) {
  std::vector<uint32_t> pixels(640 * 480);
  text_rasterize("AB", 1, pixels.data(), 640, 480);
  EXPECT_EQ(pixels, picture_expected({{'A', 20, 20}}, 640, 480));
}

// Without a positive width and height there is no buffer to touch.
TEST(TextRasterize, EmptyBuffersStayUntouched) {
  const struct {
    int width;
    int height;
  } sizes[] = {{0, 10}, {10, 0}, {-4, 10}, {-4, -4}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    std::vector<uint32_t> guard(64, 0x5A5A5A5A);
    text_rasterize("ABC\nDEF", 7, guard.data(), size.width, size.height);
    EXPECT_EQ(guard, std::vector<uint32_t>(64, 0x5A5A5A5A));
  }
}

}  // namespace
