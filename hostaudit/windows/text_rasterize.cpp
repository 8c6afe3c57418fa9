#include "hostaudit/windows/text_rasterize.h"

#include <algorithm>

#include "hostaudit/windows/glyph_table.h"

namespace {

constexpr uint32_t kBackground = 0xFFFFFFFF;
constexpr uint32_t kInk = 0xFF141414;
constexpr int32_t kMargin = 20;
constexpr int32_t kAdvance = 8;
constexpr int32_t kLinePitch = 9;

void glyph_draw(unsigned char code, int32_t x, int32_t y, uint32_t* pixels, int32_t width,
                int32_t height) {
  if (code < kGlyphFirst || code > kGlyphLast) code = ' ';
  const uint8_t* rows = &glyph_table[(code - kGlyphFirst) * 8];
  for (int32_t r = 0; r < 8; ++r) {
    if (y + r >= height) break;
    for (int32_t k = 0; k < 8; ++k) {
      if ((rows[r] & (0x80 >> k)) != 0 && x + k < width) {
        pixels[static_cast<size_t>(y + r) * static_cast<size_t>(width) +
               static_cast<size_t>(x + k)] = kInk;
      }
    }
  }
}

}  // namespace

void text_rasterize(const char* text, size_t length, uint32_t* pixels, int32_t width,
                    int32_t height) {
  // Both sizes positive: a product of two negatives must not count as a buffer.
  if (width <= 0 || height <= 0) return;
  std::fill_n(pixels, static_cast<size_t>(width) * static_cast<size_t>(height), kBackground);

  int32_t x = kMargin;
  int32_t y = kMargin;
  for (size_t i = 0; i < length; ++i) {
    const auto code = static_cast<unsigned char>(text[i]);
    if (code == '\n') {
      x = kMargin;
      y += kLinePitch;
      // Below the buffer nothing can be drawn any more; stopping also keeps y from overflowing.
      if (y >= height) return;
      continue;
    }
    glyph_draw(code, x, y, pixels, width, height);
    if (x + 2 * kAdvance > width - kMargin) {
      if (y + kLinePitch + kAdvance > height - kMargin) return;
      x = kMargin;
      y += kLinePitch;
    } else {
      x += kAdvance;
    }
  }
}
