// The demo agent's own H.264 (OpenH264) through the viewer's native picture path: every picture
// comes out of the decoder as its message goes in (no reordering wait), in the right colours.

#include "agent/media/h264_encoder.h"
#include "picture/native_picture.h"
#include "protocol/media_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

using kelvane_demo::agent::media::EncoderMode;
using kelvane_demo::agent::media::H264Encoder;
using kelvane_demo::agent::media::I420Frame;
using kelvane_viewer_lib::picture::NativePicture;
using kelvane_viewer_lib::picture::Picture;
using namespace std::chrono_literals;

struct Rgb {
  int r, g, b;
};

constexpr std::array<Rgb, 3> kColours{{{200, 40, 40}, {40, 180, 60}, {50, 70, 210}}};

// Studio-range BT.601, as the decoder's output conversion assumes for an untagged stream.
I420Frame solid(int width, int height, Rgb colour) {
  const double r = colour.r / 255.0, g = colour.g / 255.0, b = colour.b / 255.0;
  const auto byte = [](double value) { return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0))); };
  I420Frame frame(width, height);
  std::fill(frame.y.begin(), frame.y.end(), byte(16 + 65.481 * r + 128.553 * g + 24.966 * b));
  std::fill(frame.u.begin(), frame.u.end(), byte(128 - 37.797 * r - 74.203 * g + 112.0 * b));
  std::fill(frame.v.begin(), frame.v.end(), byte(128 + 112.0 * r - 93.786 * g - 18.214 * b));
  return frame;
}

bool near(const Picture& picture, Rgb colour) {
  const std::uint8_t* bgrx = &picture.pixels[static_cast<std::size_t>(
      picture.height / 2 * picture.stride + picture.width / 2 * 4)];
  return std::abs(bgrx[2] - colour.r) <= 12 && std::abs(bgrx[1] - colour.g) <= 12 &&
         std::abs(bgrx[0] - colour.b) <= 12;
}

TEST(AgentStreamPicture, EveryPictureLeavesTheDecoderWithItsOwnMessage) {
  constexpr int kWidth = 320, kHeight = 240, kFrames = 24;
  H264Encoder encoder(kWidth, kHeight, 30, EncoderMode{.bitrate = 2'000'000, .idr_period = 10});
  NativePicture native(nullptr);
  native.begin_stream(nullptr);

  int pushed = 0;
  for (int i = 0; i < kFrames; ++i) {
    const Rgb colour = kColours[static_cast<std::size_t>(i) % kColours.size()];
    const auto encoded = encoder.encode(solid(kWidth, kHeight, colour), i == 0, i * 33);
    if (!encoded) continue;  // the encoder's rate control may skip a picture
    native.push(kelvane_viewer_lib::protocol::build_video_frame(
        {.timestamp = static_cast<std::uint64_t>(i), .key_frame = encoded->key_frame}, encoded->annex_b));
    ++pushed;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (native.figures().decoded + native.figures().skipped + native.figures().decoder_errors <
           static_cast<std::uint64_t>(pushed)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(1ms);
    }
    // The picture of this very message, not an earlier one held back for reordering.
    const auto shown = native.latest().take();
    ASSERT_NE(shown, nullptr) << "message " << i << " gave no picture";
    EXPECT_EQ(shown->agent_timestamp, static_cast<std::uint64_t>(i));
    EXPECT_TRUE(near(*shown, colour)) << "picture " << i;
  }
  EXPECT_GT(pushed, kFrames / 2);
  const auto figures = native.figures();
  EXPECT_EQ(figures.decoded, static_cast<std::uint64_t>(pushed));
  EXPECT_EQ(figures.skipped + figures.decoder_errors + figures.waits, 0u);
  EXPECT_EQ(figures.width, kWidth);
  EXPECT_EQ(figures.height, kHeight);
}

}  // namespace
