/*
 * Builds cursor images from yes-or-no shape tests. shape_from calls the test for every pixel and
 * its four neighbours, filling the shape white with a black outline; the arrow and crosshair
 * differ just in their test and hotspot.
 */
#include "agent/media/cursor_shapes.h"

#include <array>
#include <utility>

namespace kelvane_demo::agent::media {

using kelvane_viewer_lib::protocol::CursorShape;

namespace {

constexpr int kSize = 32;

template <class Inside>
CursorShape shape_from(Inside inside, int hotspot_x, int hotspot_y) {
  CursorShape shape;
  shape.width = kSize;
  shape.height = kSize;
  shape.hotspot_x = hotspot_x;
  shape.hotspot_y = hotspot_y;
  shape.rgba.assign(kSize * kSize * 4, 0);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      if (!inside(x, y)) continue;
      // Pixels at the shape's edge are black, the rest white: visible on any background.
      const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
      const std::uint8_t value = edge ? 0 : 255;
      auto* pixel = &shape.rgba[static_cast<std::size_t>((y * kSize + x) * 4)];
      pixel[0] = pixel[1] = pixel[2] = value;
      pixel[3] = 255;
    }
  }
  return shape;
}

// The classic arrow outline, tip at (0, 0).
constexpr std::array<std::pair<double, double>, 7> kArrow = {
    {{0, 0}, {0, 24}, {6, 18}, {10, 28}, {14, 26}, {10, 17}, {18, 17}}};

bool in_arrow(int x, int y) {
  // Neighbour lookups reach -1 and 32, so coordinates off the image must count as outside.
  if (x < 0 || y < 0 || x >= kSize || y >= kSize) return false;
  const double px = x + 0.5;
  const double py = y + 0.5;
  bool inside = false;
  // Even-odd test: each polygon edge crossed to the right of the pixel centre flips the result.
  // Centre (0.5, 0.5) crosses just the slanted edge at x of about 0.53, so the tip pixel is
  // inside. Horizontal edges fail the first condition, which avoids dividing by zero.
  for (std::size_t i = 0, j = kArrow.size() - 1; i < kArrow.size(); j = i++) {
    const auto [xi, yi] = kArrow[i];
    const auto [xj, yj] = kArrow[j];
    if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

bool in_crosshair(int x, int y) {
  if (x < 0 || y < 0 || x >= kSize || y >= kSize) return false;
  // Arms are four pixels wide and leave rows 13 to 18 open, so the hotspot stays transparent.
  const bool vertical = x >= 14 && x <= 17 && (y <= 12 || y >= 19);
  const bool horizontal = y >= 14 && y <= 17 && (x <= 12 || x >= 19);
  return vertical || horizontal;
}

}  // namespace

CursorShape arrow_cursor() { return shape_from(in_arrow, 0, 0); }
CursorShape crosshair_cursor() { return shape_from(in_crosshair, 16, 16); }

}  // namespace kelvane_demo::agent::media
