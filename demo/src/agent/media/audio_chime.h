#pragma once

#include <cstdint>
#include <vector>

namespace kelvane_demo::agent::media {

// A slow two-note chime (E5 then C5, every two seconds, each note fading out), interleaved
// stereo float samples with the first note leaning left and the second right.
class AudioChime {
 public:
  static constexpr std::uint32_t kSampleRate = 48000;
  static constexpr std::uint16_t kChannels = 2;

  // The next `frames` sample frames (frames × 2 floats).
  std::vector<float> next(std::size_t frames);

 private:
  std::uint64_t position_ = 0;  // sample frames produced so far
};

}  // namespace kelvane_demo::agent::media
