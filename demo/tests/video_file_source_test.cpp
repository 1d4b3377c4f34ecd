// The media agent's file source against a real x264 stream made by ffmpeg at test time.
#include "agent/media/video_file_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kelvane_demo::agent::media {
namespace {

namespace fs = std::filesystem;

// With a key picture every 30, the 75 pictures have them at 0, 30 and 60, and the stream ends
// partway through an interval.
constexpr int kFrames = 75;
constexpr int kKeyInterval = 30;

// Looks for the three-byte start code 0 0 1 and compares the low five bits of the byte after it,
// the NAL unit type. A four-byte start code contains the short one once, so it is counted once.
// Writing the bound as i + 3 keeps buffers under four bytes from underflowing.
int nal_count(const EncodedFrame& unit, int type) {
  int count = 0;
  const auto& b = unit.annex_b;
  for (std::size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1f) == type) ++count;
  }
  return count;
}

// Encodes the two streams once for the whole suite, with and without access unit delimiters, and
// removes the folder at the end. It needs an ffmpeg with libx264 that the shell can find.
class VideoFileSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    dir_ = new fs::path(fs::temp_directory_path() / ("kv-video-file-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    for (const bool delimiters : {true, false}) {
      const fs::path file = *dir_ / (delimiters ? "aud.h264" : "plain.h264");
      // Equal keyint and min-keyint with scenecut=0 pin the key pictures to multiples of 30, which
      // the tests count on. Otherwise the encoder could place them by content.
      const std::string command =
          "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=160x96:rate=30 -frames:v " +
          std::to_string(kFrames) +
          " -pix_fmt yuv420p -c:v libx264 -profile:v baseline -tune zerolatency -x264-params keyint=" +
          std::to_string(kKeyInterval) + ":min-keyint=" + std::to_string(kKeyInterval) +
          ":scenecut=0:aud=" + (delimiters ? "1" : "0") + " -f h264 '" + file.string() + "'";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command);
    }
  }
  static void TearDownTestSuite() {
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::error_code ignored;
    fs::remove_all(*dir_, ignored);
    delete dir_;
  }
  static inline fs::path* dir_ = nullptr;
};

TEST_F(VideoFileSourceTest, OnePictureEachWithKeyFlagsOnTheIdrPictures) {
  for (const char* name : {"aud.h264", "plain.h264"}) {
    SCOPED_TRACE(name);
    std::ifstream file(*dir_ / name, std::ios::binary);
    const std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto units = split_access_units(stream);
    ASSERT_EQ(units.size(), static_cast<std::size_t>(kFrames));
    std::size_t total = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
      SCOPED_TRACE(i);
      total += units[i].annex_b.size();
      const bool key = i % kKeyInterval == 0;
      EXPECT_EQ(units[i].key_frame, key);
      // One picture: its slices are all IDR or all not (x264 may cut a picture into slices).
      EXPECT_GE(nal_count(units[i], 5) + nal_count(units[i], 1), 1);
      // Type 5 is an IDR slice and type 1 a non-IDR one, so each picture must have none of the
      // other kind.
      EXPECT_EQ(nal_count(units[i], key ? 1 : 5), 0);
      // Key pictures carry their parameter sets.
      EXPECT_EQ(nal_count(units[i], 7), key ? 1 : 0);
      if (std::string(name) == "aud.h264") {
        // The plain stream has no delimiters, so there the split has to find the picture
        // boundaries from other units.
        EXPECT_EQ(nal_count(units[i], 9), 1);
      }
    }
    EXPECT_EQ(total, stream.size());  // nothing lost or doubled between the units
  }
}

TEST_F(VideoFileSourceTest, LoopsAndGoesOnFromTheNextKeyPictureAfterADrop) {
  VideoFileSource source((*dir_ / "aud.h264").string());
  ASSERT_EQ(source.size(), static_cast<std::size_t>(kFrames));
  for (int i = 0; i < 5; ++i) source.next();
  // Pictures 0 to 4 are taken, so the skip passes over 5 to 29.
  source.skip_to_key_frame();
  EXPECT_TRUE(source.next().key_frame);  // picture 30
  // Takes 31 to 74, which leaves the source at the end of the stream.
  for (int i = 31; i < kFrames; ++i) source.next();
  const auto first_again = source.next();  // the loop starts over with the first picture
  EXPECT_TRUE(first_again.key_frame);
  EXPECT_EQ(nal_count(first_again, 7), 1);
}

TEST_F(VideoFileSourceTest, RefusesAFileWithoutPictures) {
  const fs::path empty = *dir_ / "empty.h264";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // source opens the file.
  std::ofstream(empty) << "not video";
  EXPECT_THROW(VideoFileSource(empty.string()), std::runtime_error);
  EXPECT_THROW(VideoFileSource((*dir_ / "missing.h264").string()), std::runtime_error);
}

}  // namespace
}  // namespace kelvane_demo::agent::media
