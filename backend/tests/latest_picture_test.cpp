#include "picture/latest_picture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace kelvane_viewer_lib::picture {
namespace {

// A picture whose first pixel's bytes spell its number, so a reader can check that the pixels it
// got belong to the picture it took (a torn hand-over shows as a mismatch).
std::unique_ptr<Picture> numbered_picture(std::uint64_t number, int width = 4, int height = 2) {
  auto picture = std::make_unique<Picture>();
  picture->width = width;
  picture->height = height;
  picture->stride = width * 4;
  picture->pixels.assign(static_cast<std::size_t>(picture->stride) * height, 0);
  for (int i = 0; i < 8; ++i) picture->pixels[i] = static_cast<std::uint8_t>(number >> (8 * i));
  picture->number = number;
  return picture;
}

std::uint64_t number_in_pixels(const Picture& picture) {
  std::uint64_t number = 0;
  for (int i = 0; i < 8; ++i) number |= static_cast<std::uint64_t>(picture.pixels[i]) << (8 * i);
  return number;
}

TEST(LatestPicture, EmptySlotGivesNothing) {
  LatestPicture latest;
  EXPECT_EQ(latest.take(), nullptr);
}

TEST(LatestPicture, TakeGivesThePictureOnceAndEmptiesTheSlot) {
  LatestPicture latest;
  EXPECT_EQ(latest.put(numbered_picture(1)), nullptr);
  auto taken = latest.take();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->number, 1u);
  EXPECT_EQ(latest.take(), nullptr);
}

TEST(LatestPicture, NewerPictureReplacesOneNotTakenAndHandsItBack) {
  LatestPicture latest;
  latest.put(numbered_picture(1));
  auto replaced = latest.put(numbered_picture(2));
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(replaced->number, 1u);
  replaced = latest.put(numbered_picture(3));
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(replaced->number, 2u);
  EXPECT_EQ(latest.take()->number, 3u);
}

TEST(LatestPicture, PuttingNothingEmptiesTheSlot) {
  LatestPicture latest;
  latest.put(numbered_picture(1));
  EXPECT_EQ(latest.put(nullptr)->number, 1u);
  EXPECT_EQ(latest.take(), nullptr);
}

// Leak checkers (AddressSanitizer's) catch a destructor that forgets the picture left in the slot.
TEST(LatestPicture, DestructorFreesAPictureNotTaken) {
  auto latest = std::make_unique<LatestPicture>();
  latest->put(numbered_picture(1));
  latest.reset();
  SUCCEED();
}

// One thread puts numbered pictures as fast as it can, reusing what comes back as a decoder
// would; another takes. The taker sees strictly rising numbers, pixels that match, and the last
// picture at the end. ThreadSanitizer checks the hand-over of the pixels.
TEST(LatestPicture, TwoThreadsHandOverWithoutTearingOrGoingBack) {
  constexpr std::uint64_t kPictures = 20000;
  LatestPicture latest;
  std::atomic<bool> done{false};

  std::thread decoder([&] {
    std::unique_ptr<Picture> spare;
    for (std::uint64_t number = 1; number <= kPictures; ++number) {
      auto picture = spare ? std::move(spare) : numbered_picture(0);
      picture->number = number;
      for (int i = 0; i < 8; ++i) picture->pixels[i] = static_cast<std::uint8_t>(number >> (8 * i));
      spare = latest.put(std::move(picture));
    }
    done.store(true, std::memory_order_release);
  });

  std::uint64_t last_seen = 0;
  std::uint64_t taken = 0;
  bool mismatch = false;
  bool went_back = false;
  for (;;) {
    const bool finished = done.load(std::memory_order_acquire);
    if (auto picture = latest.take()) {
      ++taken;
      mismatch |= number_in_pixels(*picture) != picture->number;
      went_back |= picture->number <= last_seen;
      last_seen = picture->number;
    } else if (finished) {
      break;
    }
  }
  decoder.join();

  EXPECT_FALSE(mismatch);
  EXPECT_FALSE(went_back);
  EXPECT_EQ(last_seen, kPictures);
  EXPECT_GE(taken, 1u);
}

}  // namespace
}  // namespace kelvane_viewer_lib::picture
