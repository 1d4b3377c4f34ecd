// The native picture as the X server shows the window: the picture's widget above an opaque,
// uncomposited web view, leaving the page's floating elements to show in their rectangles.
// Reads the window's own pixels (XGetImage).

#include "support/child_process.h"
#include "support/condition_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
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
// The page's half-transparent white panel over the page's grey: the page's own pixels, not the
// picture's.
constexpr std::uint32_t kPanelOverPage = 0xa0a0a0;
// The test page's own background (its grey), what the window shows before any picture.
constexpr std::uint32_t kPageGrey = 0x404040;
// Stands for the page's background where no picture is (read before any picture is shown).
constexpr std::uint32_t kBackground = 0xff000000;
// The page's toolbar and panel as the page reports them.
constexpr const char* kPageElements = " 2 20 20 200 40 300 300 100 50";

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
  void SetUp() override { start({}); }

  // Starts the fixture with these environment variables (`NAME=value`).
  void start(const std::vector<std::string>& environment) {
    if (fixture_) fixture_->finish();
    if (display_) XCloseDisplay(display_);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no X display (run under xvfb-run)";
    std::vector<std::string> command{"/usr/bin/env"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.push_back(KV_PICTURE_FIXTURE);
    fixture_ = std::make_unique<ChildProcess>(command);
    const auto first = fixture_->read_line();
    ASSERT_TRUE(first && first->starts_with("window ")) << (first ? *first : "the fixture ended");
    window_ = std::strtoul(first->c_str() + 7, nullptr, 10);
    // Nothing shown yet: once the loaded page is drawn, the window shows its grey there; that
    // reading stands for the page's background from then on.
    background_ = kelvane_viewer_lib::test_support::poll_until(
        [&] { return pixel(600, 460); }, [](std::uint32_t seen) { return near(seen, kPageGrey); },
        kelvane_viewer_lib::test_support::kPatience, kSettleStep);
    ASSERT_TRUE(near(background_, kPageGrey)) << "the page was never drawn: " << hex(background_);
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

  // The window settles within a few frames; the probes are read until they all match or the
  // test gives up waiting, and the last reading is reported.
  void expect_pixels(const std::vector<Probe>& probes) {
    const auto expected_at = [&](std::size_t i) {
      return probes[i].expected == kBackground ? background_ : probes[i].expected;
    };
    const auto seen = settled(
        [&] {
          std::vector<std::uint32_t> read(probes.size());
          for (std::size_t i = 0; i < probes.size(); ++i) read[i] = pixel(probes[i].x, probes[i].y);
          return read;
        },
        [&](const std::vector<std::uint32_t>& read) {
          for (std::size_t i = 0; i < probes.size(); ++i) {
            if (!near(read[i], expected_at(i), probes[i].tolerance)) return false;
          }
          return true;
        });
    for (std::size_t i = 0; i < probes.size(); ++i) {
      const std::uint32_t expected = expected_at(i);
      EXPECT_TRUE(near(seen[i], expected, probes[i].tolerance))
          << "at " << probes[i].x << "," << probes[i].y << ": " << hex(seen[i]) << ", expected " << hex(expected);
    }
  }

  std::string ask(const std::string& line) {
    fixture_->send_line(line);
    return fixture_->read_line().value_or("the fixture ended");
  }
  std::string figures() { return ask("figures"); }

  // Asks `probe` until `done` accepts the answer (or the test gives up); the last answer. The
  // window paints within a few frames, so it is asked often.
  template <typename Probe, typename Done>
  static std::invoke_result_t<Probe&> settled(Probe&& probe, Done&& done) {
    return kelvane_viewer_lib::test_support::poll_until(probe, done, kelvane_viewer_lib::test_support::kPatience,
                                                        kSettleStep);
  }
  static constexpr std::chrono::milliseconds kSettleStep{20};

  // Until the answer to `line` is `expected`; the last answer.
  std::string answer_once(const std::string& line, const std::string& expected) {
    return settled([&] { return ask(line); }, [&](const std::string& answer) { return answer == expected; });
  }

  // Until the last picture painted carries this stamp; the last answer.
  std::string figures_ending_with(const std::string& last) {
    return settled([&] { return figures(); }, [&](const std::string& answer) { return answer.ends_with(last); });
  }

  std::uint64_t large_blocks() {
    const std::string answer = ask("blocks");
    EXPECT_TRUE(answer.starts_with("blocks ")) << answer;
    return answer.starts_with("blocks ") ? std::stoull(answer.substr(7)) : 0;
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  std::uint32_t background_ = 0;
  std::unique_ptr<ChildProcess> fixture_;
};

TEST_F(WindowPicture, PictureFillsItsBoxAroundThePageElements) {
  ASSERT_FALSE(near(background_, kBlack)) << "the page's background must differ from the picture's black";
  send("picture 64 48");
  send(std::string("area 1 0 0 640 480 0 0 640 480 0") + kPageElements);
  expect_pixels({{100, 150, kRed},
                 {500, 100, kGreen},
                 {100, 400, kBlue},
                 {500, 400, kYellow},
                 {100, 40, kToolbar},
                 {21, 21, kToolbar},
                 {218, 58, kToolbar},
                 {230, 40, kRed},
                 {100, 65, kRed},
                 {350, 320, kPanelOverPage},
                 {405, 320, kYellow},
                 {350, 355, kYellow}});
}

// The toolbar slides away and comes back: where the page no longer reports it the picture
// covers its place at once, and where it reports it again the page's pixels show again.
TEST_F(WindowPicture, AFloatingElementShowsOnlyWhileThePageReportsIt) {
  send("picture 64 48");
  send(std::string("area 1 0 0 640 480 0 0 640 480 0") + kPageElements);
  expect_pixels({{100, 40, kToolbar}, {350, 320, kPanelOverPage}});
  send("area 1 0 0 640 480 0 0 640 480 0 1 300 300 100 50");
  expect_pixels({{100, 40, kRed}, {350, 320, kPanelOverPage}});
  // Half-way out at the top: the rectangle shows whatever the page has there.
  send("area 1 0 0 640 480 0 0 640 480 0 1 20 -20 200 40");
  expect_pixels({{100, 10, kBackground}, {100, 30, kRed}, {350, 320, kYellow}});
  send(std::string("area 1 0 0 640 480 0 0 640 480 0") + kPageElements);
  expect_pixels({{100, 40, kToolbar}, {350, 320, kPanelOverPage}});
}

TEST_F(WindowPicture, BoxClipDimmedAndHiddenRules) {
  send("picture 64 48");
  // The box 100..300 x 100..200; only 150..250 x 100..200 of it is in the clip.
  send(std::string("area 1 100 100 200 100 150 100 100 100 0") + kPageElements);
  expect_pixels({{160, 120, kRed},
                 {240, 120, kGreen},
                 {160, 180, kBlue},
                 {240, 180, kYellow},
                 {120, 120, kBackground},
                 {280, 180, kBackground},
                 {400, 400, kBackground}});

  // A clip larger than the box: black around the picture.
  send(std::string("area 1 100 100 200 100 50 50 400 300 0") + kPageElements);
  expect_pixels({{160, 120, kRed}, {60, 70, kBlack}, {400, 290, kBlack}, {500, 400, kBackground}, {100, 40, kToolbar}});

  send(std::string("area 1 0 0 640 480 0 0 640 480 1") + kPageElements);
  expect_pixels({{100, 150, 0x660000}, {500, 100, 0x006600}, {100, 400, 0x000066}, {100, 40, kToolbar}});

  send(std::string("area 0 0 0 640 480 0 0 640 480 0") + kPageElements);
  expect_pixels({{100, 150, kBackground}, {500, 400, kBackground}, {100, 40, kToolbar}});
}

// The page's scaling modes as the decoder converts for them: Fit (letterboxed, scaled down), 1:1
// (the picture's own size, scrolled so part of it lies outside the clip) and Fill (scaled up past
// the clip). The decoder writes each picture at the box's size, so the window copies it.
TEST_F(WindowPicture, FitActualSizeAndFillAreConvertedToTheBoxSize) {
  struct Case {
    const char* name;
    const char* area;
    const char* shown;
    std::vector<Probe> probes;
  };
  const std::vector<Case> cases = {
      {"fit", "area 1 80 0 480 360 0 0 640 480 0", "shown 480x360",
       {{100, 80, kRed, 12}, {540, 300, kBlue, 12}, {40, 200, kBlack}, {600, 200, kBlack}, {320, 420, kBlack}}},
      {"actual size, scrolled", "area 1 -100 -20 320 180 0 0 640 480 0", "shown 320x180",
       {{10, 10, kRed, 12}, {210, 60, kRed, 12}, {10, 150, kBlue, 12}, {300, 100, kBlack}, {100, 300, kBlack}}},
      {"fill", "area 1 -106.5 0 853 480 0 0 640 480 0", "shown 853x480",
       {{5, 5, kRed, 12}, {635, 230, kRed, 12}, {5, 250, kBlue, 12}, {635, 475, kBlue, 12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    send(c.area);
    send("decode 320 180 3");
    expect_pixels(c.probes);
    EXPECT_EQ(answer_once("shown", c.shown), c.shown);
  }
}

// A still screen keeps its last picture; a new box (the window resized) converts that picture
// again at the new size instead of stretching the old one.
TEST_F(WindowPicture, ANewBoxConvertsTheLastPictureAgain) {
  send("area 1 0 0 640 360 0 0 640 480 0");
  send("decode 320 180 2");
  expect_pixels({{100, 80, kRed, 12}, {100, 300, kBlue, 12}, {100, 420, kBlack}});
  ASSERT_TRUE(figures_ending_with(":5001").ends_with(":5001"));
  const std::string painted = figures();
  send("area 1 0 0 320 180 0 0 640 480 0");
  expect_pixels({{100, 40, kRed, 12}, {100, 150, kBlue, 12}, {100, 300, kBlack}, {500, 100, kBlack}});
  EXPECT_EQ(answer_once("shown", "shown 320x180"), "shown 320x180");
  EXPECT_EQ(figures(), painted) << "the same picture at another size is not a new picture painted";
}

// The remote screen changes its size: the new picture, whatever its size, is converted to the
// same box and fills it.
TEST_F(WindowPicture, APictureOfANewSizeFillsTheSameBox) {
  send("area 1 0 0 640 360 0 0 640 480 0");
  send("decode 320 180 2");
  ASSERT_TRUE(figures_ending_with(":5001").ends_with(":5001"));
  const std::string first = figures();
  send("decode 480 270 3");
  const auto painted_again = settled([&] { return figures(); }, [&](const std::string& now) { return now != first; });
  EXPECT_NE(painted_again, first);
  EXPECT_EQ(answer_once("decoder", "decoder errors 0 restarts 0 size 480x270"), "decoder errors 0 restarts 0 size 480x270");
  ASSERT_TRUE(figures_ending_with(":5002").ends_with(":5002"));
  EXPECT_EQ(ask("shown"), "shown 640x360");
  expect_pixels({{100, 80, kRed, 12}, {630, 170, kRed, 12}, {100, 300, kBlue, 12}, {630, 350, kBlue, 12}, {100, 420, kBlack}});
}

// A steady stream makes no new picture storage: the window gives back the picture a newer one
// replaces, and the decoder writes the next picture into it.
TEST_F(WindowPicture, ASteadyStreamMakesNoNewPictureStorage) {
  send("area 1 0 0 640 480 0 0 640 480 0");
  send("decode 640 480 10");
  ASSERT_TRUE(figures_ending_with(":5009").ends_with(":5009"));
  const std::uint64_t settled = large_blocks();
  for (int round = 0; round < 3; ++round) {
    send("decode 640 480 20");
    ASSERT_TRUE(figures_ending_with(":5019").ends_with(":5019"));
  }
  EXPECT_EQ(large_blocks(), settled) << "60 more pictures of 1.2 MB each";
}

// A decoder that throws in the middle of a stream is replaced: the picture goes on from the next
// key frame and the window paints the stream's last picture.
TEST_F(WindowPicture, ADecoderThatThrowsIsReplacedAndThePictureGoesOn) {
  start({"KV_TEST_DECODER_FAULT=decode"});
  send("area 1 0 0 640 480 0 0 640 480 0");
  send("decode 320 240 20");
  expect_pixels({{100, 150, kRed, 12}, {100, 400, kBlue, 12}});
  const std::string answer = figures_ending_with(":5019");
  EXPECT_TRUE(answer.ends_with(":5019")) << "the stream's last picture is painted: " << answer;
  EXPECT_EQ(ask("decoder"), "decoder errors 1 restarts 1 size 320x240");
}

// Pictures handed over faster than the window draws replace each other: never more painted than
// came, and the newest is the last one painted.
TEST_F(WindowPicture, NewestPictureIsTheOnePaintedAndEachCountsOnce) {
  send("area 1 0 0 640 480 0 0 640 480 0");
  for (int i = 0; i < 5; ++i) send("picture 64 48");
  expect_pixels({{100, 150, kRed}});
  const std::string answer = figures_ending_with(" 5:1005");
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

// The whole native path in the window: real H.264 through the window's decoder, painted around
// the page's elements, each picture's stamp kept with its paint time.
TEST_F(WindowPicture, DecodedStreamIsPaintedAroundThePageWithItsStamps) {
  send(std::string("area 1 0 0 640 480 0 0 640 480 0") + kPageElements);
  send("decode 320 240 10");
  expect_pixels({{100, 150, kRed, 12}, {500, 100, kRed, 12}, {100, 400, kBlue, 12}, {100, 40, kToolbar}});
  const std::string answer = figures_ending_with(":5009");
  EXPECT_TRUE(answer.ends_with(" 10:5009")) << "the last picture painted is the stream's last: " << answer;
}

}  // namespace
