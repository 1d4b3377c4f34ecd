#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kelvane_viewer_lib::crypto {

// The code both ends show so that a person can compare them: SHA-256 of the label
// "kelvane verification v1", the viewer's and then the agent's 32-byte public key; its first 8
// bytes as a big-endian number modulo 10^16, as 16 digits in four groups ("0412 9930 1274 8856").
// A relay that swaps the keys makes the two ends compute different codes.
std::string verification_code(std::span<const std::uint8_t, 32> viewer_public_key,
                              std::span<const std::uint8_t, 32> agent_public_key);

}  // namespace kelvane_viewer_lib::crypto
