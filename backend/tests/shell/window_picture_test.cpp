// The native picture as the X server shows the window: the picture widget under a transparent
// web view, with the page's elements drawn over it. Reads the window's own pixels (XGetImage).

#include "support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using kelvane_viewer_lib::testing::ChildProcess;

constexpr std::uint32_t kRed = 0xff0000;
constexpr std::uint32_t kGreen = 0x00ff00;
constexpr std::uint32_t kBlue = 0x0000ff;
constexpr std::uint32_t kYellow = 0xffff00;
constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kToolbar = 0x3366cc;
// The page's half-transparent white panel over the yellow quadrant.
constexpr std::uint32_t kPanelOverYellow = 0xffff80;
// Stands for the window's own background (read before any picture is shown).
constexpr std::uint32_t kBackground = 0xff000000;

std::string hex(std::uint32_t rgb) {
  char text[12];
  std::snprintf(text, sizeof text, "%06x", rgb);
  return text;
}

bool near(std::uint32_t a, std::uint32_t b, int tolerance = 3) {
  for (int shift = 0; shift < 24; shift += 8) {
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > tolerance) return false;
  }
  return true;
}

struct Probe {
  int x, y;
  std::uint32_t expected;
  int tolerance = 3;  // decoded H.264 needs more: x264 at a low quantiser and the YUV round trip
};

class WindowPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no X display (run under xvfb-run)";
    fixture_ = std::make_unique<ChildProcess>(std::vector<std::string>{KV_PICTURE_FIXTURE});
    const auto first = fixture_->read_line();
    ASSERT_TRUE(first && first->starts_with("window ")) << (first ? *first : "the fixture ended");
    window_ = std::strtoul(first->c_str() + 7, nullptr, 10);
    // Nothing shown yet: what the window shows there is its own background.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    background_ = pixel(600, 460);
  }
  void TearDown() override {
    if (fixture_) fixture_->finish();
    if (display_) XCloseDisplay(display_);
  }

  void send(const std::string& line) {
    ASSERT_TRUE(fixture_->send_line(line));
    const auto answer = fixture_->read_line();
    ASSERT_TRUE(answer && *answer == "ok") << line << ": " << (answer ? *answer : "the fixture ended");
  }

  std::uint32_t pixel(int x, int y) {
    XImage* image = XGetImage(display_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xdead0000;
    const auto value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xffffff;
    XDestroyImage(image);
    return value;
  }

  // The window settles within a few frames; the probes are read until they all match or five
  // seconds pass, and the last reading is reported.
  void expect_pixels(const std::vector<Probe>& probes) {
    std::vector<std::uint32_t> seen(probes.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      bool all = true;
      for (std::size_t i = 0; i < probes.size(); ++i) {
        seen[i] = pixel(probes[i].x, probes[i].y);
        const std::uint32_t expected = probes[i].expected == kBackground ? background_ : probes[i].expected;
        all &= near(seen[i], expected, probes[i].tolerance);
      }
      if (all || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (std::size_t i = 0; i < probes.size(); ++i) {
      const std::uint32_t expected = probes[i].expected == kBackground ? background_ : probes[i].expected;
      EXPECT_TRUE(near(seen[i], expected, probes[i].tolerance))
          << "at " << probes[i].x << "," << probes[i].y << ": " << hex(seen[i]) << ", expected " << hex(expected);
    }
  }

  std::string figures() {
    fixture_->send_line("figures");
    return fixture_->read_line().value_or("the fixture ended");
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  std::uint32_t background_ = 0;
  std::unique_ptr<ChildProcess> fixture_;
};

TEST_F(WindowPicture, PictureFillsItsBoxUnderThePageElements) {
  ASSERT_FALSE(near(background_, kBlack)) << "the window's background must differ from the picture's black";
  send("picture 64 48");
  send("area 1 0 0 640 480 0 0 640 480 0");
  expect_pixels({{100, 150, kRed},
                 {500, 100, kGreen},
                 {100, 400, kBlue},
                 {500, 400, kYellow},
                 {100, 40, kToolbar},
                 {350, 320, kPanelOverYellow}});
}

TEST_F(WindowPicture, BoxClipDimmedAndHiddenRules) {
  send("picture 64 48");
  // The box 100..300 x 100..200; only 150..250 x 100..200 of it is in the clip.
  send("area 1 100 100 200 100 150 100 100 100 0");
  expect_pixels({{160, 120, kRed},
                 {240, 120, kGreen},
                 {160, 180, kBlue},
                 {240, 180, kYellow},
                 {120, 120, kBackground},
                 {280, 180, kBackground},
                 {400, 400, kBackground}});

  // A clip larger than the box: black around the picture.
  send("area 1 100 100 200 100 50 50 400 300 0");
  expect_pixels({{160, 120, kRed}, {60, 60, kBlack}, {400, 300, kBlack}, {500, 400, kBackground}});

  send("area 1 0 0 640 480 0 0 640 480 1");
  expect_pixels({{100, 150, 0x660000}, {500, 100, 0x006600}, {100, 400, 0x000066}, {100, 40, kToolbar}});

  send("area 0 0 0 640 480 0 0 640 480 0");
  expect_pixels({{100, 150, kBackground}, {500, 400, kBackground}, {100, 40, kToolbar}});
}

// Pictures handed over faster than the window draws replace each other: never more painted than
// came, and the newest is the last one painted.
TEST_F(WindowPicture, NewestPictureIsTheOnePaintedAndEachCountsOnce) {
  send("area 1 0 0 640 480 0 0 640 480 0");
  for (int i = 0; i < 5; ++i) send("picture 64 48");
  expect_pixels({{100, 150, kRed}});
  std::string answer;
  for (int tries = 0; tries < 50; ++tries) {
    answer = figures();
    if (answer.find(" 5:1005") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::istringstream words(answer);
  std::string label;
  std::uint64_t painted = 0;
  std::size_t recent = 0;
  words >> label >> painted >> recent;
  EXPECT_EQ(label, "painted");
  EXPECT_GE(painted, 1u);
  EXPECT_LE(painted, 5u);
  EXPECT_EQ(recent, painted);
  EXPECT_TRUE(answer.ends_with(" 5:1005")) << answer;

  // Drawing again (a new area) paints the same picture, which does not count again.
  send("area 1 0 0 320 240 0 0 640 480 0");
  expect_pixels({{100, 100, kRed}, {500, 400, kBlack}});
  EXPECT_EQ(figures(), answer);
}

// The whole native path in the window: real H.264 through the window's decoder, painted under
// the page, each picture's stamp kept with its paint time.
TEST_F(WindowPicture, DecodedStreamIsPaintedUnderThePageWithItsStamps) {
  send("area 1 0 0 640 480 0 0 640 480 0");
  send("decode 320 240 10");
  expect_pixels({{100, 150, kRed, 12}, {500, 100, kRed, 12}, {100, 400, kBlue, 12}, {100, 40, kToolbar}});
  std::string answer;
  for (int tries = 0; tries < 100 && !answer.ends_with(":5009"); ++tries) {
    answer = figures();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(answer.ends_with(" 10:5009")) << "the last picture painted is the stream's last: " << answer;
}

}  // namespace
