#pragma once

#include <cstdint>
#include <span>

namespace kelvane_viewer_lib::crypto {

// HKDF-SHA256 (RFC 5869), extract then expand, filling `out` (at most 255 × 32 bytes).
// Returns false when OpenSSL fails; `out` is then wiped.
bool hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

}  // namespace kelvane_viewer_lib::crypto
