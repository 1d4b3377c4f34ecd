#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kelvane_viewer_lib::crypto {

inline constexpr std::size_t kAes256KeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// One AES-256-GCM key (96-bit nonces, no associated data) with a cipher context per direction
// whose key schedule is set up once: each message only sets its nonce. Sealing and opening may
// run on different threads at the same time; calls of the same direction take turns.
class AesGcmKey {
 public:
  explicit AesGcmKey(std::span<const std::uint8_t, kAes256KeySize> key);
  ~AesGcmKey();  // the contexts wipe their key schedules
  AesGcmKey(const AesGcmKey&) = delete;
  AesGcmKey& operator=(const AesGcmKey&) = delete;

  // `ciphertext` must be as long as `plaintext`. False when OpenSSL fails.
  bool seal(std::span<const std::uint8_t, kGcmNonceSize> nonce,
            std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext,
            std::span<std::uint8_t, kGcmTagSize> tag) const;

  // False when the tag does not authenticate the ciphertext (or OpenSSL fails); `plaintext`, as
  // long as `ciphertext`, is then wiped.
  bool open(std::span<const std::uint8_t, kGcmNonceSize> nonce,
            std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t, kGcmTagSize> tag,
            std::span<std::uint8_t> plaintext) const;

 private:
  struct Direction;
  std::unique_ptr<Direction> sealing_;
  std::unique_ptr<Direction> opening_;
};

// One message under a key used once (sets up a context of its own each time).
bool aes_256_gcm_seal(std::span<const std::uint8_t, kAes256KeySize> key,
                      std::span<const std::uint8_t, kGcmNonceSize> nonce,
                      std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext,
                      std::span<std::uint8_t, kGcmTagSize> tag);

bool aes_256_gcm_open(std::span<const std::uint8_t, kAes256KeySize> key,
                      std::span<const std::uint8_t, kGcmNonceSize> nonce,
                      std::span<const std::uint8_t> ciphertext,
                      std::span<const std::uint8_t, kGcmTagSize> tag,
                      std::span<std::uint8_t> plaintext);

}  // namespace kelvane_viewer_lib::crypto
