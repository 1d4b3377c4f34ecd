/*
 * Shows that FFmpeg and its codec libraries stay out of the process until load_ffmpeg is called,
 * by searching the text of /proc/self/maps before and after, and then opens an H.264 decoder
 * through the functions it returned.
 */
#include "picture/ffmpeg_library.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kelvane_viewer_lib::picture {
namespace {

// The names passed in start with "/" and stop at ".so", so they match a whole file name in any
// directory and with any version suffix.
bool process_maps(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(library) != std::string::npos;
}

// The page path never asks, so a window that does not draw the picture itself never maps FFmpeg
// or the codec libraries it links.
TEST(FfmpegLibrary, IsMappedOnlyOnceAskedForAndThenDecodesH264) {
  for (const char* library : {"/libavcodec.so", "/libswscale.so", "/libavutil.so", "/libx265.so"}) {
    // This has to come before the first load_ffmpeg call in the process, because the mapping is
    // process-wide.
    EXPECT_FALSE(process_maps(library)) << library << " is mapped before anything asked for it";
  }

  std::string why;
  const FfmpegLibrary* loaded = load_ffmpeg(&why);
  ASSERT_NE(loaded, nullptr) << why;
  EXPECT_TRUE(why.empty());
  EXPECT_TRUE(process_maps("/libavcodec.so"));
  EXPECT_TRUE(process_maps("/libswscale.so"));
  EXPECT_EQ(load_ffmpeg(), loaded) << "loaded once per process";
  EXPECT_EQ(&require_ffmpeg(), loaded);

  const AVCodec* h264 = loaded->avcodec_find_decoder(AV_CODEC_ID_H264);
  ASSERT_NE(h264, nullptr);
  AVCodecContext* context = loaded->avcodec_alloc_context3(h264);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(loaded->avcodec_open2(context, h264, nullptr), 0);
  // Takes the pointer's address, frees the context and sets the pointer to null.
  loaded->avcodec_free_context(&context);
  EXPECT_EQ(context, nullptr);

  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  EXPECT_EQ(loaded->av_strerror(AVERROR(EAGAIN), text, sizeof text), 0);
  EXPECT_STRNE(text, "");
}

}  // namespace
}  // namespace kelvane_viewer_lib::picture
