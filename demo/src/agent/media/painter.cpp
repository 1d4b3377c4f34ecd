/*
 * Draws filled shapes and text into a planar picture with half-resolution chroma. Outlines,
 * circles and letters are all broken down into fill_rect() calls, so clipping and chroma handling
 * live in that one function. Colours are converted once by rgb() and passed around as Yuv.
 */
#include "agent/media/painter.h"

#include "agent/media/bitmap_font.h"

#include <algorithm>
#include <cstring>

namespace kelvane_demo::agent::media {

namespace {
std::uint8_t clamp_byte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }
}  // namespace

Yuv rgb(int r, int g, int b) {
  // Fixed-point weights scaled by 256, with 128 added for rounding. White gives 56228 >> 8 = 219,
  // plus 16 is 235; black gives 16, and greys get 128 for both chroma values.
  return Yuv{clamp_byte(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
             clamp_byte(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
             clamp_byte(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128)};
}

void fill_rect(I420Frame& frame, int x, int y, int w, int h, Yuv colour) {
  const int x0 = std::max(0, x);
  const int y0 = std::max(0, y);
  const int x1 = std::min(frame.width, x + w);
  const int y1 = std::min(frame.height, y + h);
  // Also keeps a negative width from becoming a huge memset length.
  if (x0 >= x1 || y0 >= y1) return;
  for (int row = y0; row < y1; ++row) {
    std::memset(&frame.y[static_cast<std::size_t>(row * frame.width + x0)], colour.y,
                static_cast<std::size_t>(x1 - x0));
  }
  const int cw = frame.width / 2;
  // Rounds outwards: columns 3 and 4 give chroma columns 1 and 2, which also tint columns 2 and 5.
  const int cx0 = x0 / 2;
  const int cx1 = (x1 + 1) / 2;
  for (int row = y0 / 2; row < (y1 + 1) / 2; ++row) {
    const auto offset = static_cast<std::size_t>(row * cw + cx0);
    std::memset(&frame.u[offset], colour.u, static_cast<std::size_t>(cx1 - cx0));
    std::memset(&frame.v[offset], colour.v, static_cast<std::size_t>(cx1 - cx0));
  }
}

void outline_rect(I420Frame& frame, int x, int y, int w, int h, int thickness, Yuv colour) {
  fill_rect(frame, x, y, w, thickness, colour);
  fill_rect(frame, x, y + h - thickness, w, thickness, colour);
  fill_rect(frame, x, y, thickness, h, colour);
  fill_rect(frame, x + w - thickness, y, thickness, h, colour);
}

void fill_circle(I420Frame& frame, int cx, int cy, int radius, Yuv colour) {
  // Strips two rows high match the chroma rows. With radius 5 the strip at -3 has half-width 4, as
  // 16 + 9 = 25.
  for (int dy = -radius; dy <= radius; dy += 2) {
    int half = 0;
    while ((half + 1) * (half + 1) + dy * dy <= radius * radius) ++half;
    fill_rect(frame, cx - half, cy + dy, 2 * half + 1, 2, colour);
  }
}

void draw_text(I420Frame& frame, int x, int y, std::string_view text, int scale, Yuv colour) {
  int pen = x;
  for (char c : text) {
    const auto& rows = glyph(c);
    for (int row = 0; row < kGlyphHeight; ++row) {
      for (int column = 0; column < kGlyphWidth; ++column) {
        // Bit 4 is the leftmost of the five columns.
        if (rows[static_cast<std::size_t>(row)] & (0x10 >> column)) {
          fill_rect(frame, pen + column * scale, y + row * scale, scale, scale, colour);
        }
      }
    }
    pen += (kGlyphWidth + 1) * scale;
  }
}

int text_width(std::string_view text, int scale) {
  // Includes the gap after the last letter: three letters at scale 2 measure 36.
  return static_cast<int>(text.size()) * (kGlyphWidth + 1) * scale;
}

}  // namespace kelvane_demo::agent::media
