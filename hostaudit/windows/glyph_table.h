#pragma once
// The built-in 8x8 bitmap font.

#include <array>
#include <cstdint>

// The built-in 8x8 font for the codes 32 (space) to 126 (tilde), in code order:
// the glyph of code c is the eight bytes from 8 * (c - 32), top row first, bit 7
// the leftmost pixel. The glyphs keep their own spacing inside the cell.
constexpr int kGlyphFirst = 32;
constexpr int kGlyphLast = 126;
constexpr int kGlyphCount = kGlyphLast - kGlyphFirst + 1;
constexpr int kGlyphTableSize = kGlyphCount * 8;

extern const std::array<uint8_t, kGlyphTableSize> glyph_table;
