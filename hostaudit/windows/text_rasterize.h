#pragma once
// Painting text with the built-in font into a pixel buffer.

#include <cstddef>
#include <cstdint>

// Paints `text` with the built-in 8x8 font into a width x height buffer of
// 0xAARRGGBB words: white background, dark grey ink, clipped to the buffer.
void text_rasterize(const char* text, size_t length, uint32_t* pixels, int32_t width,
                    int32_t height);
