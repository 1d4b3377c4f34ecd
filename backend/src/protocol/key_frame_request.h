#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelvane_viewer_lib::protocol {

// The viewer asks the agent for a key frame (version 2 only, sealed like every other message):
// type 0x21 and one reason byte. Receivers ignore bytes after the reason (room for later).
inline constexpr std::uint8_t kKeyFrameRequest = 0x21;

enum class KeyFrameReason : std::uint8_t {
  unspecified = 0,
  stream_start = 1,         // the first video message was not a key frame
  reference_gap = 2,        // the frame numbers skipped one
  queue_dropped_video = 3,  // the viewer's own queue dropped a video message
  decoder_failed = 4,       // the decoder failed or was restarted
  size_changed = 5,         // the picture size changed without a key frame
};
inline constexpr std::uint8_t kLastKeyFrameReason = 5;

std::vector<std::uint8_t> build_key_frame_request(KeyFrameReason reason);
// The reason byte as sent, unknown values included; nothing unless the message starts with 0x21
// and has the reason byte.
std::optional<std::uint8_t> parse_key_frame_request(std::span<const std::uint8_t> message);

}  // namespace kelvane_viewer_lib::protocol
