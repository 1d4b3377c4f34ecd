#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kelvane_viewer_lib::crypto {

// The per-stream end-to-end cipher: ephemeral X25519, HKDF-SHA256, AES-256-GCM envelopes
// (4 zero bytes, 64-bit little-endian counter, ciphertext, 16-byte tag). Fresh → Keyed or Spent.
// No locking of its own: it lives behind the session's crypto slot lock.
class E2ECrypto {
 public:
  static constexpr std::size_t kPublicKeySize = 32;
  static constexpr std::size_t kEnvelopeOverhead = 28;

  // Throws std::runtime_error("keygen failed" / "pubkey failed") when no key pair can be made.
  E2ECrypto();
  ~E2ECrypto();
  E2ECrypto(const E2ECrypto&) = delete;
  E2ECrypto& operator=(const E2ECrypto&) = delete;

  const std::array<std::uint8_t, kPublicKeySize>& public_key() const { return public_key_; }
  bool has_shared_key() const;

  // Uses up the private key whatever the outcome; logs the outcome's ERROR/INFO line.
  bool derive_shared_key(std::span<const std::uint8_t> peer_public_key);
  std::optional<std::vector<std::uint8_t>> encrypt(std::span<const std::uint8_t> plaintext);
  std::optional<std::vector<std::uint8_t>> decrypt(std::span<const std::uint8_t> envelope) const;
  // decrypt() into a buffer whose storage is reused (the frame path's plaintexts); false where
  // decrypt() yields nothing, and `plaintext` is then empty.
  bool decrypt_into(std::span<const std::uint8_t> envelope, std::vector<std::uint8_t>& plaintext) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::array<std::uint8_t, kPublicKeySize> public_key_{};
  std::uint64_t send_counter_ = 0;
};

}  // namespace kelvane_viewer_lib::crypto
