#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kelvane_viewer_lib::sound {

struct AudioFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;

  std::size_t frame_bytes() const { return std::size_t{channels} * sizeof(float); }
  // How long `bytes` of whole frames play.
  std::chrono::microseconds duration_of(std::size_t bytes) const;
  bool operator==(const AudioFormat&) const = default;
};

// The playable part of an audio message: its format and its samples, 32-bit little-endian floats
// exactly as they came, cut to whole frames.
struct PlayableAudio {
  AudioFormat format;
  std::span<const std::uint8_t> samples;

  std::chrono::microseconds duration() const { return format.duration_of(samples.size()); }
};

// Nothing for a message that cannot be played: another type byte, shorter than 7 bytes, no
// channels or more than the sound server mixes, a sample rate of 0 or above what it accepts, or
// less than one whole frame of samples. Bytes past the last whole frame are left out.
std::optional<PlayableAudio> playable_audio(std::span<const std::uint8_t> message);

// Copies little-endian float samples into `to` (as many bytes), multiplied by `gain`.
void copy_with_gain(std::span<const std::uint8_t> samples, void* to, float gain);

}  // namespace kelvane_viewer_lib::sound
