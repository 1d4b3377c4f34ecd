#pragma once

#include <optional>
#include <span>

#include "recording/h264_access_unit.h"
#include "recording/muxing_library.h"

namespace kelvane_viewer_lib::recording {

struct PictureSize {
  int width = 0;
  int height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The size a key frame is shown at: its SPS's coded size less the cropping (1920x1080 for the
// 1920x1088 of whole macroblocks), as libavcodec's H.264 parser reads it. Cannot be copied.
class PictureSizeReader {
 public:
  explicit PictureSizeReader(const MuxingLibrary& library);
  ~PictureSizeReader();
  PictureSizeReader(const PictureSizeReader&) = delete;
  PictureSizeReader& operator=(const PictureSizeReader&) = delete;

  // The size of an IDR access unit, read with `parameter_sets` in front of it (they may be the
  // unit's own, or the last ones seen when it came without them); nothing when the parser found
  // no size.
  std::optional<PictureSize> read(const ParameterSets& parameter_sets,
                                  std::span<const std::uint8_t> access_unit);

 private:
  const MuxingLibrary& library_;
  AVCodecParserContext* parser_ = nullptr;
  AVCodecContext* context_ = nullptr;  // the parser writes the stream's profile and level into it
};

}  // namespace kelvane_viewer_lib::recording
