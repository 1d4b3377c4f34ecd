/*
 * Builds and reads the key frame request, a type byte and a reason, which the reader returns as a
 * raw, unchecked byte.
 */
#include "protocol/key_frame_request.h"

namespace kelvane_viewer_lib::protocol {

std::vector<std::uint8_t> build_key_frame_request(KeyFrameReason reason) {
  return {kKeyFrameRequest, static_cast<std::uint8_t>(reason)};
}

std::optional<std::uint8_t> parse_key_frame_request(std::span<const std::uint8_t> message) {
  if (message.size() < 2 || message[0] != kKeyFrameRequest) return std::nullopt;
  return message[1];
}

}  // namespace kelvane_viewer_lib::protocol
