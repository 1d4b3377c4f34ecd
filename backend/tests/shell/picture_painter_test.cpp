#include "shell/picture_painter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace kelvane_viewer_lib::shell {
namespace {

using picture::CssRect;
using picture::Picture;
using picture::PictureArea;

constexpr std::uint32_t kWhite = 0xffffff;
constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kRed = 0xff0000;
constexpr std::uint32_t kGreen = 0x00ff00;
constexpr std::uint32_t kBlue = 0x0000ff;
constexpr std::uint32_t kYellow = 0xffff00;

// A picture whose colour at (x, y) the test chooses, in the decoder's B, G, R, x layout.
Picture make_picture(int width, int height, const std::function<std::uint32_t(int, int)>& colour) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.stride = width * 4;
  picture.pixels.resize(static_cast<std::size_t>(picture.stride) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t rgb = colour(x, y);
      std::memcpy(&picture.pixels[static_cast<std::size_t>(y) * picture.stride + x * 4], &rgb, 4);
    }
  }
  return picture;
}

// Four quadrants: red, green / blue, yellow.
Picture quadrants(int size) {
  return make_picture(size, size, [size](int x, int y) {
    const bool right = x >= size / 2;
    const bool bottom = y >= size / 2;
    return bottom ? (right ? kYellow : kBlue) : (right ? kGreen : kRed);
  });
}

// The window's drawing target stands in as an image surface that starts white, so "nothing
// painted" and "painted black" differ.
struct Target {
  explicit Target(int width, int height, double device_scale = 1)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width * device_scale),
                                           static_cast<int>(height * device_scale)),
                cairo_surface_destroy) {
    cairo_surface_set_device_scale(surface.get(), device_scale, device_scale);
    cairo_t* cr = cairo_create(surface.get());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  PaintOutcome paint(const PictureArea& area, const Picture* picture) {
    cairo_t* cr = cairo_create(surface.get());
    const PaintOutcome outcome = paint_picture(cr, area, picture);
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    return outcome;
  }
  // The colour at a device pixel, as 0xRRGGBB.
  std::uint32_t at(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, data + y * cairo_image_surface_get_stride(surface.get()) + x * 4, 4);
    return pixel & 0xffffff;
  }
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface;
};

PictureArea shown_area(CssRect box, CssRect clip) {
  PictureArea area;
  area.shown = true;
  area.box = box;
  area.clip = clip;
  return area;
}

std::string hex(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "%06x", rgb);
  return text;
}

struct Probe {
  int x, y;
  std::uint32_t expected;
};

struct PaintCase {
  std::string name;
  PictureArea area;
  bool with_picture;
  PaintOutcome outcome;
  std::vector<Probe> probes;
};

// 200x120 target; the picture is 40x40 quadrants.
TEST(PicturePainter, AreaRules) {
  PictureArea hidden = shown_area({20, 20, 80, 80}, {0, 0, 200, 120});
  hidden.shown = false;
  PictureArea dimmed = shown_area({0, 0, 40, 40}, {0, 0, 200, 120});
  dimmed.dimmed = true;
  // The page's toolbar over the top of the picture and a notice half over its black margin; the
  // second rectangle's fractions round outward.
  PictureArea floating = shown_area({0, 0, 80, 80}, {0, 0, 200, 120});
  floating.floating = {{10, 0, 40, 10}, {69.5, 50.2, 40, 20.1}};
  const std::vector<PaintCase> cases = {
      {"not shown: nothing painted", hidden, true, PaintOutcome::nothing, {{50, 50, kWhite}, {0, 0, kWhite}}},
      {"no picture yet: the clip black, outside untouched", shown_area({20, 20, 80, 80}, {10, 10, 100, 100}), false,
       PaintOutcome::black, {{50, 50, kBlack}, {10, 10, kBlack}, {109, 109, kBlack}, {5, 5, kWhite}, {150, 50, kWhite}}},
      {"1:1 at the box's place, black around it in the clip", shown_area({30, 20, 40, 40}, {0, 0, 150, 100}), true,
       PaintOutcome::picture,
       {{30, 20, kRed}, {69, 20, kGreen}, {30, 59, kBlue}, {69, 59, kYellow}, {29, 20, kBlack}, {70, 59, kBlack},
        {30, 60, kBlack}, {149, 99, kBlack}, {150, 50, kWhite}}},
      {"scaled up into the box", shown_area({0, 0, 200, 120}, {0, 0, 200, 120}), true, PaintOutcome::picture,
       {{20, 20, kRed}, {180, 20, kGreen}, {20, 100, kBlue}, {180, 100, kYellow}}},
      {"scaled down into the box", shown_area({100, 0, 20, 20}, {0, 0, 200, 120}), true, PaintOutcome::picture,
       {{102, 2, kRed}, {117, 2, kGreen}, {102, 17, kBlue}, {117, 17, kYellow}, {99, 2, kBlack}, {110, 25, kBlack}}},
      {"box larger than the clip: only the clip shows", shown_area({0, 0, 200, 120}, {50, 30, 100, 60}), true,
       PaintOutcome::picture,
       {{60, 40, kRed}, {140, 40, kGreen}, {60, 80, kBlue}, {140, 80, kYellow}, {40, 40, kWhite}, {160, 80, kWhite},
        {100, 20, kWhite}, {100, 100, kWhite}}},
      {"dimmed: 40 % over black", dimmed, true, PaintOutcome::picture,
       {{5, 5, 0x660000}, {35, 5, 0x006600}, {5, 35, 0x000066}, {35, 35, 0x666600}, {100, 100, kBlack}}},
      {"floating rectangles keep what lies below", floating, true, PaintOutcome::picture,
       {{10, 0, kWhite}, {49, 9, kWhite}, {9, 2, kRed}, {50, 2, kGreen}, {10, 10, kRed},
        {68, 60, kYellow}, {70, 60, kWhite}, {108, 70, kWhite}, {110, 60, kBlack}, {90, 49, kBlack},
        {90, 71, kBlack}, {100, 100, kBlack}}},
  };
  const Picture picture = quadrants(40);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Target target(200, 120);
    EXPECT_EQ(target.paint(c.area, c.with_picture ? &picture : nullptr), c.outcome);
    for (const auto& probe : c.probes) {
      EXPECT_EQ(hex(target.at(probe.x, probe.y)), hex(probe.expected)) << "at " << probe.x << "," << probe.y;
    }
  }
}

// A one-pixel checkerboard survives only with nearest filtering: at one picture pixel per device
// pixel (a 20x20 picture in a 10x10 CSS box at device scale 2) every pixel stays pure.
TEST(PicturePainter, OnePicturePixelPerDevicePixelKeepsPixelsSharp) {
  const Picture checkerboard = make_picture(20, 20, [](int x, int y) { return (x + y) % 2 ? kWhite : kBlack; });
  Target target(40, 40, 2);
  ASSERT_EQ(target.paint(shown_area({5, 5, 10, 10}, {0, 0, 40, 40}), &checkerboard), PaintOutcome::picture);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      ASSERT_EQ(hex(target.at(10 + x, 10 + y)), hex((x + y) % 2 ? kWhite : kBlack)) << "at " << x << "," << y;
    }
  }
}

// A picture the decoder converted to the box's size lands on whole device pixels even where the
// page's box has fractions: a plain copy, every pixel pure, never blended with its neighbours.
TEST(PicturePainter, APictureAtTheBoxsDeviceSizeIsCopiedOntoWholePixels) {
  const Picture checkerboard = make_picture(41, 21, [](int x, int y) { return (x + y) % 2 ? kWhite : kBlack; });
  for (const double device_scale : {1.0, 2.0}) {
    SCOPED_TRACE(device_scale);
    Target target(60, 40, device_scale);
    const double css = 1 / device_scale;
    // 41x21 device pixels, from (10.4, 5.6) CSS pixels: the decoder's rounding of the box.
    ASSERT_EQ(target.paint(shown_area({10.4 * css, 5.6 * css, 40.8 * css, 21.2 * css}, {0, 0, 60, 40}), &checkerboard),
              PaintOutcome::picture);
    for (int y = 0; y < 21; ++y) {
      for (int x = 0; x < 41; ++x) {
        ASSERT_EQ(hex(target.at(10 + x, 6 + y)), hex((x + y) % 2 ? kWhite : kBlack)) << "at " << x << "," << y;
      }
    }
  }
}

// Scaled, the same board is filtered: neighbours blend into greys instead of jagged pixels.
TEST(PicturePainter, ScaledPictureIsFilteredSmoothly) {
  const Picture checkerboard = make_picture(20, 20, [](int x, int y) { return (x + y) % 2 ? kWhite : kBlack; });
  Target target(60, 60);
  ASSERT_EQ(target.paint(shown_area({0, 0, 30, 30}, {0, 0, 60, 60}), &checkerboard), PaintOutcome::picture);
  int greys = 0;
  for (int y = 2; y < 28; ++y) {
    for (int x = 2; x < 28; ++x) {
      const std::uint32_t c = target.at(x, y);
      greys += c != kWhite && c != kBlack;
    }
  }
  EXPECT_GT(greys, 26 * 26 / 2);
}

TEST(PicturePainter, PictureWhosePixelsDoNotFitItsSizeIsPaintedBlack) {
  Picture short_storage = quadrants(40);
  short_storage.pixels.resize(short_storage.pixels.size() - 4);
  Picture narrow_stride = quadrants(40);
  narrow_stride.stride = 39 * 4;
  Picture empty;
  for (const Picture* bad : {&short_storage, &narrow_stride, &empty}) {
    Target target(100, 100);
    EXPECT_EQ(target.paint(shown_area({0, 0, 40, 40}, {0, 0, 50, 50}), bad), PaintOutcome::black);
    EXPECT_EQ(hex(target.at(10, 10)), hex(kBlack));
    EXPECT_EQ(hex(target.at(60, 60)), hex(kWhite));
  }
}

// The remote cursor over the picture: its hotspot on its position, scaled with the picture,
// blended by its alpha, cut at the picture's box; a hidden cursor leaves the picture as it is.
TEST(CursorPainter, PlacesScalesBlendsAndCutsTheCursorAsThePageWould) {
  // A 4x4 cursor: opaque white, its right half at 50 % alpha; hotspot (1, 1).
  protocol::CursorShape shape;
  shape.width = 4;
  shape.height = 4;
  shape.hotspot_x = 1;
  shape.hotspot_y = 1;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t alpha = x < 2 ? 255 : 128;
      shape.rgba.insert(shape.rgba.end(), {255, 255, 255, alpha});
    }
  }
  picture::CursorState cursor{true, 10, 20, picture::RemoteCursor::convert(shape)};
  const Picture black = make_picture(64, 64, [](int, int) { return kBlack; });
  // The 64x64 picture shown at twice its size from (100, 50): the cursor covers (118..126, 88..96).
  const PictureArea area = shown_area({100, 50, 128, 128}, {0, 0, 300, 300});

  const auto rect = cursor_rect(area, 64, 64, cursor);
  ASSERT_TRUE(rect);
  EXPECT_EQ(*rect, (CssRect{118, 88, 8, 8}));

  Target target(300, 300);
  ASSERT_EQ(target.paint(area, &black), PaintOutcome::picture);
  cairo_t* cr = cairo_create(target.surface.get());
  paint_cursor(cr, area, 64, 64, cursor);
  cairo_destroy(cr);
  cairo_surface_flush(target.surface.get());
  EXPECT_EQ(hex(target.at(119, 90)), hex(kWhite));      // the opaque half
  EXPECT_EQ(hex(target.at(124, 90)), "808080");         // half white over black
  EXPECT_EQ(hex(target.at(127, 90)), hex(kBlack));      // past its right edge
  EXPECT_EQ(hex(target.at(116, 90)), hex(kBlack));      // before its left edge (117 takes a blend)

  // At the box's edge the cursor is cut, as the page's canvas cuts it.
  picture::CursorState at_edge{true, 64, 64, cursor.image};
  Target edge(300, 300);
  edge.paint(area, &black);
  cr = cairo_create(edge.surface.get());
  paint_cursor(cr, area, 64, 64, at_edge);
  cairo_destroy(cr);
  cairo_surface_flush(edge.surface.get());
  EXPECT_EQ(hex(edge.at(227, 177)), hex(kWhite));  // inside the box, under the cursor
  EXPECT_EQ(hex(edge.at(229, 179)), hex(kBlack));  // outside the box: the clip's black, no cursor
  EXPECT_EQ(hex(edge.at(229, 177)), hex(kBlack));

  picture::CursorState hidden = cursor;
  hidden.visible = false;
  EXPECT_FALSE(cursor_rect(area, 64, 64, hidden));
  EXPECT_FALSE(cursor_rect(area, 0, 0, cursor));  // no picture to place it on
}

// The slot hands over the newest state only; a message that changes nothing publishes nothing.
TEST(RemoteCursor, KeepsTheNewestStateAndItsShapeAcrossMoves) {
  int changes = 0;
  picture::RemoteCursor remote([&] { ++changes; });
  protocol::CursorShape shape{1, 1, 0, 0, {10, 20, 30, 255}};
  remote.apply({true, 5, 6, shape});
  remote.apply({true, 7, 8, std::nullopt});
  remote.apply({true, 7, 8, std::nullopt});  // no change
  EXPECT_EQ(changes, 2);
  auto state = remote.take();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->x, 7);
  EXPECT_EQ(state->y, 8);
  ASSERT_TRUE(state->image);
  EXPECT_EQ(state->image->pixels, (std::vector<std::uint8_t>{30, 20, 10, 255}));  // B, G, R, A
  EXPECT_FALSE(remote.take());
  remote.reset();
  state = remote.take();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->visible);
  EXPECT_FALSE(state->image);
}

}  // namespace
}  // namespace kelvane_viewer_lib::shell
