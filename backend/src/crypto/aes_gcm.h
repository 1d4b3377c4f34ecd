#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvane_viewer_lib::crypto {

inline constexpr std::size_t kAes256KeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// AES-256-GCM with a 96-bit nonce and no associated data. `ciphertext` must be as long as
// `plaintext`. Returns false when OpenSSL fails.
bool aes_256_gcm_seal(std::span<const std::uint8_t, kAes256KeySize> key,
                      std::span<const std::uint8_t, kGcmNonceSize> nonce,
                      std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext,
                      std::span<std::uint8_t, kGcmTagSize> tag);

// The reverse: false when the tag does not authenticate the ciphertext (or OpenSSL fails);
// `plaintext`, as long as `ciphertext`, is then wiped.
bool aes_256_gcm_open(std::span<const std::uint8_t, kAes256KeySize> key,
                      std::span<const std::uint8_t, kGcmNonceSize> nonce,
                      std::span<const std::uint8_t> ciphertext,
                      std::span<const std::uint8_t, kGcmTagSize> tag,
                      std::span<std::uint8_t> plaintext);

}  // namespace kelvane_viewer_lib::crypto
