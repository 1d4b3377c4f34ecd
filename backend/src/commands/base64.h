#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kelvane_viewer_lib::commands {

// Standard base64 (RFC 4648 section 4): A-Z a-z 0-9 + /, "=" padding, no line breaks.
// On the frame path: every queued message reaches the page through it.
std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace kelvane_viewer_lib::commands
