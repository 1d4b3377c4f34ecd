/*
 * Turns a raw audio message into a checked format and a view of its whole frames, and copies such
 * samples out with a gain. The view points into the message, so the message must outlive it.
 */
#include "sound/audio_message.h"

#include "protocol/little_endian.h"
#include "protocol/media_messages.h"

#include <pulse/sample.h>

#include <bit>
#include <cstring>

namespace kelvane_viewer_lib::sound {

std::chrono::microseconds AudioFormat::duration_of(std::size_t bytes) const {
  if (sample_rate == 0 || channels == 0) return {};
  // A partial frame is not counted. At 48000 Hz stereo a frame is 8 bytes, so 7680 bytes are 960
  // frames, or 20000 microseconds.
  const std::uint64_t frames = bytes / frame_bytes();
  return std::chrono::microseconds(frames * 1'000'000 / sample_rate);
}

std::optional<PlayableAudio> playable_audio(std::span<const std::uint8_t> message) {
  if (message.size() < protocol::kAudioFrameHeaderSize || message[0] != protocol::kAudioFrame) {
    return std::nullopt;
  }
  // The size check above has to come first: both reads are dereferenced without a test of their
  // own.
  const AudioFormat format{.sample_rate = *protocol::read_le<std::uint32_t>(message, 1),
                           .channels = *protocol::read_le<std::uint16_t>(message, 5)};
  if (format.channels == 0 || format.channels > PA_CHANNELS_MAX || format.sample_rate == 0 ||
      format.sample_rate > PA_RATE_MAX) {
    return std::nullopt;
  }
  const auto samples = message.subspan(protocol::kAudioFrameHeaderSize);
  // With 8-byte frames, 20 bytes are cut to 16.
  const std::size_t whole = samples.size() - samples.size() % format.frame_bytes();
  if (whole == 0) return std::nullopt;
  return PlayableAudio{.format = format, .samples = samples.first(whole)};
}

void copy_with_gain(std::span<const std::uint8_t> samples, void* to, float gain) {
  // The server takes the samples as they came (32-bit little-endian floats): at full volume they
  // are copied, not read.
  if (gain == 1.0f) {
    std::memcpy(to, samples.data(), samples.size());
    return;
  }
  auto* out = static_cast<std::uint8_t*>(to);
  for (std::size_t offset = 0; offset + sizeof(float) <= samples.size(); offset += sizeof(float)) {
    // The product is written out lowest byte first, so the output is little-endian on any host.
    const auto bits =
        std::bit_cast<std::uint32_t>(*protocol::read_le<float>(samples, offset) * gain);
    for (std::size_t i = 0; i < sizeof(float); ++i) {
      out[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
  }
}

}  // namespace kelvane_viewer_lib::sound
