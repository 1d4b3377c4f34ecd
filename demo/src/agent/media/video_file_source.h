#pragma once

#include "agent/media/h264_encoder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane_demo::agent::media {

// Pictures from an H.264 Annex B file (for example one made by ffmpeg with libx264), one access
// unit per picture, played in a loop: the media agent's second video source, for trying the
// viewer against an encoder other than its own. Key frames are the access units with an IDR
// slice; the file must begin with one and carry its parameter sets before each.
class VideoFileSource {
 public:
  // Throws std::runtime_error when the file cannot be read or holds no key frame.
  explicit VideoFileSource(const std::string& path);

  // The next access unit, from the start again after the last.
  EncodedFrame next();
  // After a dropped picture: the next picture given out is the next key frame.
  void skip_to_key_frame() { skip_to_key_ = true; }
  std::size_t size() const { return units_.size(); }

 private:
  std::vector<EncodedFrame> units_;
  std::size_t position_ = 0;
  bool skip_to_key_ = false;
};

// The access units of an Annex B byte stream: a new one begins at an access unit delimiter, or
// at parameter sets, SEI or a slice whose first macroblock is 0 once the current one has a
// slice. Each keeps its start codes; `key_frame` is set when it holds an IDR slice.
std::vector<EncodedFrame> split_access_units(const std::vector<std::uint8_t>& stream);

}  // namespace kelvane_demo::agent::media
