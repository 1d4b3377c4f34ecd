// NativePicture against real x264 streams: the pictures it decodes, and how it handles a lost
// picture, a damaged one, a stream that starts with a delta, a size change and a flood.

#include "counting/large_block_count.h"
#include "picture/h264_decoder.h"
#include "picture/native_picture.h"
#include "picture/stream_rules.h"
#include "protocol/media_messages.h"
#include "support/h264_test_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvane_viewer_lib::picture {
namespace {

using protocol::KeyFrameReason;
using testing::H264Stream;
using testing::Rgb;
using namespace std::chrono_literals;

constexpr std::array<Rgb, 4> kTopColours{{{220, 30, 30}, {30, 200, 40}, {240, 220, 20}, {200, 40, 210}}};
constexpr Rgb kBottom{20, 60, 200};
constexpr int kKeyInterval = 10;

Rgb top_colour(int frame) { return kTopColours[static_cast<std::size_t>(frame) % kTopColours.size()]; }

// Frame i's top half tells which frame a picture came from; timestamps count from `first`
// (a multiple of 1000 plus a multiple of 4, so timestamp % 1000 gives the colour).
struct TestStream {
  H264Stream h264;
  std::uint64_t first = 0;
  std::vector<std::uint8_t> message(std::size_t i) const {
    return testing::video_message(h264.access_units.at(i), h264.key_frames.at(i), first + i);
  }
};

const TestStream& small_stream() {
  static const TestStream stream{testing::encode_blocks(256, 144, 30, kKeyInterval, top_colour, kBottom)};
  return stream;
}

Rgb pixel_at(const Picture& picture, int x, int y) {
  const std::uint8_t* bgrx = &picture.pixels[static_cast<std::size_t>(y * picture.stride + x * 4)];
  return {bgrx[2], bgrx[1], bgrx[0]};
}

bool near(Rgb a, Rgb b) {
  constexpr int kTolerance = 12;  // x264 at a low quantiser and the YUV round trip
  return std::abs(a.r - b.r) <= kTolerance && std::abs(a.g - b.g) <= kTolerance &&
         std::abs(a.b - b.b) <= kTolerance;
}

// What the window would draw, seen for every picture the decoder hands out.
struct Shown {
  std::uint64_t timestamp;
  int width;
  int height;
  bool colours_match;  // the top half has frame `timestamp`'s colour, the bottom half kBottom
};

class Viewer {
 public:
  explicit Viewer(NativePicture::DecoderFactory make_decoder = nullptr)
      : picture_([this] { on_ready(); }, std::move(make_decoder)) {
    picture_.begin_stream([this](KeyFrameReason reason) {
      std::lock_guard lock(mutex_);
      asks_.push_back(reason);
    });
  }

  NativePicture& picture() { return picture_; }

  // Hands one message over and waits until the decoding thread is done with it, so the
  // decoder never counts as behind.
  void push_settled(std::vector<std::uint8_t> message) {
    picture_.push(std::move(message));
    settle();
  }

  // Until every message handed in was decoded, skipped or refused.
  void settle() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      const PictureFigures figures = picture_.figures();
      if (figures.decoded + figures.skipped + figures.decoder_errors == figures.received) return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the decoder did not finish";
      std::this_thread::sleep_for(1ms);
    }
  }

  std::vector<KeyFrameReason> asks() {
    std::lock_guard lock(mutex_);
    return asks_;
  }
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::vector<std::uint64_t> shown_timestamps() {
    std::vector<std::uint64_t> timestamps;
    for (const Shown& picture : shown()) timestamps.push_back(picture.timestamp);
    return timestamps;
  }

 private:
  // The decoding thread, right after a picture is put: taken at once, every picture is seen,
  // and given back as the window gives back the picture a newer one replaced.
  void on_ready() {
    auto picture = picture_.latest().take();
    if (!picture) return;
    struct GiveBack {
      NativePicture& to;
      std::unique_ptr<Picture>& picture;
      ~GiveBack() { to.latest().give_back(std::move(picture)); }
    } give_back{picture_, picture};
    const int x = picture->width / 2;
    const bool match = near(pixel_at(*picture, x, picture->height / 4), top_colour(static_cast<int>(picture->agent_timestamp % 1000))) &&
                       near(pixel_at(*picture, x, picture->height * 3 / 4), kBottom);
    std::lock_guard lock(mutex_);
    shown_.push_back({picture->agent_timestamp, picture->width, picture->height, match});
  }

  std::mutex mutex_;
  std::vector<KeyFrameReason> asks_;
  std::vector<Shown> shown_;
  NativePicture picture_;  // last: its thread stops before the rest goes
};

std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> values;
  for (std::uint64_t value = from; value < to; ++value) values.push_back(value);
  return values;
}

std::vector<std::uint64_t> concat(std::vector<std::uint64_t> a, const std::vector<std::uint64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(NativePicture, DecodesEveryPictureOfAStreamInTheWindowsPixelFormat) {
  Viewer viewer;
  const TestStream& stream = small_stream();
  ASSERT_EQ(stream.h264.access_units.size(), 30u);
  for (std::size_t i = 0; i < 30; ++i) viewer.push_settled(stream.message(i));

  const auto shown = viewer.shown();
  EXPECT_EQ(viewer.shown_timestamps(), range(0, 30));
  for (const Shown& picture : shown) {
    EXPECT_TRUE(picture.colours_match) << "picture " << picture.timestamp;
    EXPECT_EQ(picture.width, 256);
    EXPECT_EQ(picture.height, 144);
  }
  const PictureFigures figures = viewer.picture().figures();
  EXPECT_EQ(figures.received, 30u);
  EXPECT_EQ(figures.decoded, 30u);
  EXPECT_EQ(figures.skipped, 0u);
  EXPECT_EQ(figures.waits, 0u);
  EXPECT_EQ(figures.decoder_errors, 0u);
  EXPECT_EQ(figures.width, 256);
  EXPECT_EQ(figures.height, 144);
  EXPECT_FALSE(figures.waiting_for_key_frame);
  EXPECT_TRUE(viewer.asks().empty());
}

TEST(NativePicture, ReusesThePictureTheWindowDidNotTake) {
  NativePicture picture(nullptr);
  picture.begin_stream(nullptr);
  const TestStream& stream = small_stream();
  const auto settle = [&] {
    while (picture.figures().decoded + picture.figures().skipped < picture.figures().received) {
      std::this_thread::sleep_for(1ms);
    }
  };
  picture.push(stream.message(0));
  settle();
  auto first = picture.latest().take();
  ASSERT_NE(first, nullptr);
  EXPECT_GE(first->stride, first->width * 4);
  EXPECT_EQ(first->pixels.size(), static_cast<std::size_t>(first->stride * first->height));
  EXPECT_EQ(first->number, 1u);
  EXPECT_EQ(first->agent_timestamp, 0u);
  EXPECT_EQ(picture.latest().take(), nullptr) << "taking leaves the slot empty";

  picture.push(stream.message(1));
  settle();
  picture.push(stream.message(2));
  settle();
  auto third = picture.latest().take();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->number, 3u) << "the window sees the newest picture only";
  EXPECT_EQ(third->agent_timestamp, 2u);
}

// The window gives back each picture a newer one replaced: once the first few pictures exist, a
// steady stream makes no new picture storage, whether the window keeps up or not.
TEST(NativePicture, ASteadyStreamMakesNoNewPictureStorage) {
  Viewer viewer;
  const TestStream& stream = small_stream();
  for (std::size_t i = 0; i < 5; ++i) viewer.push_settled(stream.message(i));
  const std::uint64_t settled = testing::large_blocks();
  for (std::size_t i = 5; i < 30; ++i) viewer.push_settled(stream.message(i));
  EXPECT_EQ(testing::large_blocks(), settled) << "25 more pictures";
  EXPECT_EQ(viewer.shown_timestamps(), range(0, 30));
}

// Each picture is converted once, to the size the window shows it at; the figures and the
// cursor keep the stream's own size.
TEST(NativePicture, PicturesAreConvertedToTheWindowsSize) {
  Viewer viewer;
  viewer.picture().set_output_size({128, 72});
  for (std::size_t i = 0; i < 3; ++i) viewer.push_settled(small_stream().message(i));
  viewer.picture().set_output_size({512, 288});
  for (std::size_t i = 3; i < 6; ++i) viewer.push_settled(small_stream().message(i));
  // Picture 2, the last before the new size, may come again at the new size.
  const auto shown = viewer.shown();
  ASSERT_GE(shown.size(), 6u);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(shown[i].colours_match);
    const bool small = shown[i].width == 128 && shown[i].height == 72;
    const bool large = shown[i].width == 512 && shown[i].height == 288;
    const bool expected = shown[i].timestamp < 2 ? small : shown[i].timestamp > 2 ? large : small || large;
    EXPECT_TRUE(expected) << "picture " << shown[i].timestamp << ": " << shown[i].width << "x" << shown[i].height;
  }
  EXPECT_EQ(viewer.picture().figures().width, 256);
  EXPECT_EQ(viewer.picture().figures().height, 144);
}

// The window's box changes while the remote screen stands still: the last picture comes again
// at the new size, under its own number.
TEST(NativePicture, ANewSizeConvertsTheLastPictureAgain) {
  NativePicture picture(nullptr);
  picture.begin_stream(nullptr);
  picture.push(small_stream().message(0));
  picture.push(small_stream().message(1));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (picture.figures().decoded < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  auto first = picture.latest().take();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->width, 256);

  picture.set_output_size({100, 60});
  std::unique_ptr<Picture> again;
  while (!(again = picture.latest().take()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_NE(again, nullptr) << "no picture after the new size";
  EXPECT_EQ(again->width, 100);
  EXPECT_EQ(again->height, 60);
  EXPECT_EQ(again->source_width, 256);
  EXPECT_EQ(again->number, first->number);
  EXPECT_EQ(again->agent_timestamp, first->agent_timestamp);
  EXPECT_TRUE(near(pixel_at(*again, 50, 10), top_colour(1)));
  EXPECT_TRUE(near(pixel_at(*again, 50, 50), kBottom));
  EXPECT_EQ(picture.figures().decoded, 2u) << "converting again decodes nothing";
}

TEST(OutputSize, ThePicturesOwnSizeUnlessAskedAndNeverBeyond8kUnlessThePictureIs) {
  struct Row {
    OutputSize wanted;
    int width, height;
    OutputSize expected;
  };
  const Row rows[] = {
      {{0, 0}, 1920, 1080, {1920, 1080}},       {{1244, 700}, 1920, 1080, {1244, 700}},
      {{0, 700}, 1280, 720, {1280, 720}},       {{100000, 50000}, 1920, 1080, {7680, 4320}},
      {{9000, 5000}, 8192, 4608, {8192, 4608}}, {{-5, 10}, 640, 360, {640, 360}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(output_size_for(row.wanted, row.width, row.height), row.expected)
        << row.wanted.width << "x" << row.wanted.height << " of " << row.width << "x" << row.height;
  }
}

// Decodes as FFmpeg's decoder does, but throws at its nth call.
class ThrowingDecoder final : public VideoDecoder {
 public:
  explicit ThrowingDecoder(int throws_at) : throws_at_(throws_at) {}
  Outcome decode(std::span<const std::uint8_t> unit, Picture& into, OutputSize size) override {
    if (++calls_ == throws_at_) throw std::runtime_error("out of luck");
    return decoder_.decode(unit, into, size);
  }
  bool convert_last(Picture& into, OutputSize size) override { return decoder_.convert_last(into, size); }
  void flush() override { decoder_.flush(); }

 private:
  H264Decoder decoder_;
  int throws_at_;
  int calls_ = 0;
};

// Makes decoders in turn from a list: a number makes a decoder throwing at that call (0: never),
// -1 throws instead of making one.
NativePicture::DecoderFactory decoders(std::vector<int> plan) {
  auto made = std::make_shared<std::size_t>(0);
  return [plan = std::move(plan), made]() -> std::unique_ptr<VideoDecoder> {
    const int step = plan.at(std::min((*made)++, plan.size() - 1));
    if (step < 0) throw std::runtime_error("no decoder today");
    return std::make_unique<ThrowingDecoder>(step);
  };
}

TEST(NativePicture, ADecoderThatCannotBeMadeFailsTheConstructor) {
  EXPECT_THROW(NativePicture(nullptr, decoders({-1})), std::runtime_error);
}

// The decoder throws at message 4: a new one is made and waits for the next key frame, asking
// for it, and the picture goes on from there.
TEST(NativePicture, ADecoderThatThrowsIsReplacedAndThePictureGoesOnFromTheNextKeyFrame) {
  Viewer viewer(decoders({4, 0}));
  for (std::size_t i = 0; i < 30; ++i) viewer.push_settled(small_stream().message(i));
  EXPECT_EQ(viewer.shown_timestamps(), concat(range(0, 3), range(10, 30)));
  EXPECT_EQ(viewer.asks(), std::vector<KeyFrameReason>{KeyFrameReason::decoder_failed});
  const PictureFigures figures = viewer.picture().figures();
  EXPECT_EQ(figures.decoder_errors, 1u);
  EXPECT_EQ(figures.decoder_restarts, 1u);
  EXPECT_FALSE(figures.waiting_for_key_frame);
}

// When no new decoder can be made at once, the picture waits; a later key frame (a second on)
// tries again, and the picture comes back.
TEST(NativePicture, WithoutADecoderAKeyFrameTriesAgainLater) {
  Viewer viewer(decoders({2, -1, -1, 0}));
  for (std::size_t i = 0; i < 10; ++i) viewer.push_settled(small_stream().message(i));
  EXPECT_EQ(viewer.shown_timestamps(), range(0, 1));
  EXPECT_TRUE(viewer.picture().figures().waiting_for_key_frame);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (viewer.shown().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    viewer.push_settled(small_stream().message(10));
    std::this_thread::sleep_for(20ms);  // pacing a key frame every 20 ms, as an agent asked often would
  }
  ASSERT_GE(viewer.shown().size(), 2u) << "no picture after the decoder came back";
  EXPECT_EQ(viewer.shown().back().timestamp, 10u);
  EXPECT_EQ(viewer.picture().figures().decoder_restarts, 1u);
}

// The decoder writes again into a picture the window did not take: after a large spell that
// storage must not stay at the large size (8 MiB after 1080p), and a picture of the same or a
// slightly smaller size keeps its storage.
TEST(H264Decoder, GivesBackStorageWhenThePictureBecomesMuchSmaller) {
  const H264Stream large = testing::encode_blocks(640, 360, 1, kKeyInterval, top_colour, kBottom);
  const H264Stream slightly_smaller = testing::encode_blocks(608, 352, 1, kKeyInterval, top_colour, kBottom);
  const TestStream& small = small_stream();
  H264Decoder decoder;
  Picture picture;
  ASSERT_EQ(decoder.decode(large.access_units.at(0), picture).kind, H264Decoder::Outcome::Kind::picture);
  const std::size_t large_capacity = picture.pixels.capacity();
  ASSERT_GE(large_capacity, std::size_t{640 * 360 * 4});

  ASSERT_EQ(decoder.decode(slightly_smaller.access_units.at(0), picture).kind,
            H264Decoder::Outcome::Kind::picture);
  EXPECT_EQ(picture.pixels.capacity(), large_capacity) << "a slightly smaller picture reuses the storage";

  ASSERT_EQ(decoder.decode(small.h264.access_units.at(0), picture).kind, H264Decoder::Outcome::Kind::picture);
  EXPECT_EQ(picture.width, 256);
  EXPECT_EQ(picture.pixels.size(), static_cast<std::size_t>(picture.stride * picture.height));
  EXPECT_LE(picture.pixels.capacity(), 2 * picture.pixels.size()) << "the large storage was kept";
  EXPECT_TRUE(near(pixel_at(picture, 10, 10), top_colour(0)));
  EXPECT_TRUE(near(pixel_at(picture, 10, 130), kBottom));
}

// A change to the stream on its way in, and what the viewer must make of it.
struct LossCase {
  const char* name;
  std::function<std::vector<std::vector<std::uint8_t>>()> messages;
  std::vector<KeyFrameReason> asks;
  std::vector<std::uint64_t> shown;
  std::uint64_t skipped;
  std::uint64_t decoder_errors;
};

std::vector<std::vector<std::uint8_t>> small_messages_except(std::size_t left_out) {
  std::vector<std::vector<std::uint8_t>> messages;
  for (std::size_t i = 0; i < 30; ++i) {
    if (i != left_out) messages.push_back(small_stream().message(i));
  }
  return messages;
}

// The slice data of message 4 overwritten: the decoder must refuse it, not conceal it.
std::vector<std::vector<std::uint8_t>> small_messages_with_damage() {
  auto messages = small_messages_except(1000);
  auto& damaged = messages[4];
  std::uint32_t noise = 12345;
  for (std::size_t i = protocol::kVideoFrameHeaderSize + 8; i < damaged.size(); ++i) {
    noise = noise * 1103515245u + 12345u;
    damaged[i] = static_cast<std::uint8_t>(noise >> 16);
  }
  return messages;
}

// A second stream at another size, its parameter sets sent ahead of a delta instead of with
// its key frame.
const TestStream& larger_stream() {
  static const TestStream stream{testing::encode_blocks(320, 240, 20, kKeyInterval, top_colour, kBottom), 100};
  return stream;
}

std::vector<std::vector<std::uint8_t>> size_change_without_key() {
  std::vector<std::vector<std::uint8_t>> messages;
  for (std::size_t i = 0; i < 10; ++i) messages.push_back(small_stream().message(i));
  const TestStream& larger = larger_stream();
  auto spliced = testing::parameter_sets(larger.h264.access_units[0]);
  const auto& delta = larger.h264.access_units[1];
  spliced.insert(spliced.end(), delta.begin(), delta.end());
  messages.push_back(testing::video_message(spliced, false, larger.first + 1));
  for (std::size_t i = 2; i < 20; ++i) messages.push_back(larger.message(i));
  return messages;
}

std::vector<std::vector<std::uint8_t>> size_change_with_key() {
  std::vector<std::vector<std::uint8_t>> messages;
  for (std::size_t i = 0; i < 10; ++i) messages.push_back(small_stream().message(i));
  for (std::size_t i = 0; i < 20; ++i) messages.push_back(larger_stream().message(i));
  return messages;
}

std::vector<std::vector<std::uint8_t>> starting_with_delta() {
  std::vector<std::vector<std::uint8_t>> messages;
  for (std::size_t i = 3; i < 30; ++i) messages.push_back(small_stream().message(i));
  return messages;
}

class NativePictureLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(NativePictureLoss, WaitsForTheNextKeyFrameAsksOnceAndGoesOn) {
  const LossCase& loss = GetParam();
  Viewer viewer;
  for (auto& message : loss.messages()) viewer.push_settled(std::move(message));

  EXPECT_EQ(viewer.asks(), loss.asks);
  EXPECT_EQ(viewer.shown_timestamps(), loss.shown);
  for (const Shown& picture : viewer.shown()) EXPECT_TRUE(picture.colours_match) << "picture " << picture.timestamp;
  const PictureFigures figures = viewer.picture().figures();
  EXPECT_EQ(figures.skipped, loss.skipped);
  EXPECT_EQ(figures.decoder_errors, loss.decoder_errors);
  EXPECT_EQ(figures.waits, loss.asks.size());
  EXPECT_EQ(figures.decoded, loss.shown.size());
  EXPECT_FALSE(figures.waiting_for_key_frame) << "the last key frame ended the wait";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NativePictureLoss,
    ::testing::Values(
        LossCase{"a_lost_delta", [] { return small_messages_except(4); }, {KeyFrameReason::reference_gap},
                 concat(range(0, 4), range(10, 30)), 5, 0},
        LossCase{"a_damaged_delta", small_messages_with_damage, {KeyFrameReason::decoder_failed},
                 concat(range(0, 4), range(10, 30)), 5, 1},
        LossCase{"a_stream_starting_with_a_delta", starting_with_delta, {KeyFrameReason::stream_start},
                 range(10, 30), 7, 0},
        LossCase{"a_new_size_without_a_key_frame", size_change_without_key, {KeyFrameReason::size_changed},
                 concat(range(0, 10), range(110, 120)), 9, 0},
        LossCase{"a_new_size_with_its_key_frame", size_change_with_key, {},
                 concat(range(0, 10), range(100, 120)), 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NativePicture, AfterASizeChangeTheFiguresShowTheNewSize) {
  Viewer viewer;
  for (auto& message : size_change_with_key()) viewer.push_settled(std::move(message));
  const PictureFigures figures = viewer.picture().figures();
  EXPECT_EQ(figures.width, 320);
  EXPECT_EQ(figures.height, 240);
  const auto shown = viewer.shown();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front().width, 256);
  EXPECT_EQ(shown.back().width, 320);
  EXPECT_EQ(shown.back().height, 240);
}

TEST(NativePicture, ANewStreamThatBeginsWithADeltaAsksThroughItsOwnRequestPath) {
  Viewer viewer;
  for (std::size_t i = 0; i < 5; ++i) viewer.push_settled(small_stream().message(i));
  std::vector<KeyFrameReason> new_asks;
  std::mutex mutex;
  viewer.picture().begin_stream([&](KeyFrameReason reason) {
    std::lock_guard lock(mutex);
    new_asks.push_back(reason);
  });
  // The old stream's chain is no reference for the new one, even where the numbers would fit.
  for (std::size_t i = 5; i < 30; ++i) viewer.push_settled(small_stream().message(i));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(new_asks, std::vector{KeyFrameReason::stream_start});
  }
  EXPECT_TRUE(viewer.asks().empty());
  // The last picture may still be on its way to the slot on a slow (sanitized) build.
  const auto expected = concat(range(0, 5), range(10, 30));
  for (int i = 0; i < 100 && viewer.shown_timestamps().size() < expected.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(viewer.shown_timestamps(), expected);
  EXPECT_EQ(viewer.picture().figures().skipped, 5u);
}

TEST(NativePicture, AFloodBeyondTheQueueIsDroppedAndThePictureGoesOnAtTheNextKeyFrame) {
  // One key frame at the start and 499 deltas, all handed in at once.
  static const TestStream flood{testing::encode_blocks(256, 144, 500, 1000, top_colour, kBottom)};
  Viewer viewer;
  for (std::size_t i = 0; i < 500; ++i) viewer.picture().push(flood.message(i));
  viewer.settle();
  const PictureFigures after_flood = viewer.picture().figures();
  EXPECT_GT(after_flood.skipped, 0u);
  EXPECT_GE(after_flood.waits, 1u);
  EXPECT_TRUE(after_flood.waiting_for_key_frame);
  const auto asks = viewer.asks();
  ASSERT_FALSE(asks.empty());
  EXPECT_EQ(asks.front(), KeyFrameReason::queue_dropped_video);

  // The agent answers with a key frame; its deltas follow at the live pace.
  for (std::size_t i = 10; i < 20; ++i) {
    viewer.push_settled(testing::video_message(small_stream().h264.access_units[i], small_stream().h264.key_frames[i], 1000 + i));
  }
  const PictureFigures figures = viewer.picture().figures();
  EXPECT_FALSE(figures.waiting_for_key_frame);
  EXPECT_EQ(figures.decoded + figures.skipped + figures.decoder_errors, figures.received);
  const auto shown = viewer.shown();
  const auto timestamps = viewer.shown_timestamps();
  ASSERT_GE(timestamps.size(), 10u);
  EXPECT_EQ(std::vector(timestamps.end() - 10, timestamps.end()), range(1010, 1020));
  for (const Shown& picture : shown) EXPECT_TRUE(picture.colours_match) << "picture " << picture.timestamp;
}

// A decoder held up on its first picture for longer than the behind rule allows for an agent that
// answers key-frame requests, while `backlog` messages queue up behind it.
struct BehindCase {
  const char* name;
  bool key_frames_on_request;
  std::vector<std::size_t> backlog;
  std::vector<KeyFrameReason> asks;
  std::vector<std::uint64_t> shown;
  bool waiting_after;
};

class NativePictureBehind : public ::testing::TestWithParam<BehindCase> {};

TEST_P(NativePictureBehind, DropsWhatWaitedTooLong) {
  const BehindCase& behind = GetParam();
  std::atomic<bool> holding{false};
  std::atomic<bool> released{false};
  std::mutex mutex;
  std::vector<std::uint64_t> shown;
  std::vector<KeyFrameReason> asks;
  NativePicture* native = nullptr;
  NativePicture picture([&] {
    if (!released) {
      holding = true;
      while (!released) std::this_thread::sleep_for(1ms);
    }
    if (auto newest = native->latest().take()) {
      std::lock_guard lock(mutex);
      shown.push_back(newest->agent_timestamp);
    }
  });
  native = &picture;
  picture.begin_stream([&](KeyFrameReason reason) {
    std::lock_guard lock(mutex);
    asks.push_back(reason);
  });
  picture.set_key_frames_on_request(behind.key_frames_on_request);
  const TestStream& stream = small_stream();
  picture.push(stream.message(0));
  while (!holding) std::this_thread::sleep_for(1ms);
  for (const std::size_t i : behind.backlog) picture.push(stream.message(i));
  std::this_thread::sleep_for(StreamRules::kBehindWaitAnswered + 100ms);
  released = true;
  while (picture.figures().decoded + picture.figures().skipped < picture.figures().received) {
    std::this_thread::sleep_for(1ms);
  }

  const PictureFigures figures = picture.figures();
  std::lock_guard lock(mutex);
  EXPECT_EQ(shown, behind.shown);
  EXPECT_EQ(asks, behind.asks);
  EXPECT_EQ(figures.skipped, behind.backlog.size() + 1 - behind.shown.size());
  EXPECT_EQ(figures.waits, behind.asks.size());
  EXPECT_EQ(figures.waiting_for_key_frame, behind.waiting_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NativePictureBehind,
    ::testing::Values(
        BehindCase{"goes_on_from_the_newest_key_frame_waiting", true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {},
                   {0, 10, 11, 12}, false},
        BehindCase{"without_a_key_frame_waits_and_asks", true, {1, 2, 3, 4, 5, 6, 7, 8},
                   {KeyFrameReason::queue_dropped_video}, {0}, true},
        // Skipping would last until the agent's next periodic key frame: the decoder catches up.
        BehindCase{"is_given_longer_by_an_agent_that_takes_no_requests", false, {1, 2, 3, 4, 5, 6, 7, 8},
                   {}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NativePicture, TheWindowTakesPicturesOnItsOwnThreadWhileTheDecoderWorks) {
  NativePicture picture(nullptr);
  picture.begin_stream(nullptr);
  std::atomic<bool> done{false};
  std::vector<std::unique_ptr<Picture>> taken;
  std::thread window([&] {
    while (!done) {
      if (auto newest = picture.latest().take()) taken.push_back(std::move(newest));
      (void)picture.figures();
    }
  });
  const TestStream& stream = small_stream();
  for (std::size_t i = 0; i < 30; ++i) {
    picture.push(stream.message(i));
    std::this_thread::sleep_for(2ms);
  }
  while (picture.figures().decoded + picture.figures().skipped < 30) std::this_thread::sleep_for(1ms);
  done = true;
  window.join();

  ASSERT_FALSE(taken.empty());
  std::uint64_t previous = 0;
  for (const auto& shown : taken) {
    EXPECT_GT(shown->number, previous) << "pictures come newest last";
    previous = shown->number;
    EXPECT_TRUE(near(pixel_at(*shown, 128, 36), top_colour(static_cast<int>(shown->agent_timestamp))))
        << "picture " << shown->agent_timestamp << " was handed over whole";
  }
}

}  // namespace
}  // namespace kelvane_viewer_lib::picture
