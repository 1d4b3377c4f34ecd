#pragma once

#include "agent/media/h264_encoder.h"

#include <cstdint>
#include <string_view>

namespace kelvane_demo::agent::media {

struct Yuv {
  std::uint8_t y;
  std::uint8_t u;
  std::uint8_t v;
};

// BT.601 limited range, as decoders assume for untagged streams.
Yuv rgb(int r, int g, int b);

// Simple drawing straight into an I420 picture; everything is clipped to the picture. Chroma is
// written at half resolution, so shapes should start and end on even coordinates to stay crisp.
void fill_rect(I420Frame& frame, int x, int y, int w, int h, Yuv colour);
void outline_rect(I420Frame& frame, int x, int y, int w, int h, int thickness, Yuv colour);
void fill_circle(I420Frame& frame, int cx, int cy, int radius, Yuv colour);
// 5×7 glyphs magnified `scale` times, one glyph column of space between letters.
void draw_text(I420Frame& frame, int x, int y, std::string_view text, int scale, Yuv colour);
int text_width(std::string_view text, int scale);

}  // namespace kelvane_demo::agent::media
