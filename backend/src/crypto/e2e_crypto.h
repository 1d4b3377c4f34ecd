#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::crypto {

// The per-stream end-to-end cipher: ephemeral X25519, HKDF-SHA256, AES-256-GCM envelopes
// (4 zero bytes, 64-bit little-endian counter, ciphertext, 16-byte tag). Fresh → Keyed or Spent.
// Keyed starts on protocol version 1 (one key for both directions, no replay check) and can move
// once to version 2 (a key per direction, counters from 0 again, and a receiver that refuses any
// counter not greater than the last it accepted).
// No locking of its own: it lives behind the session's crypto slot lock.
class E2ECrypto {
 public:
  static constexpr std::size_t kPublicKeySize = 32;
  static constexpr std::size_t kEnvelopeOverhead = 28;
  // The counter of the viewer's one version offer: the high bit set, a value no side's own
  // counting reaches, so the offer shares no nonce with anything either side seals.
  static constexpr std::uint64_t kOfferCounter = std::uint64_t{1} << 63;

  // Which end this cipher is: it picks the sending and receiving keys of version 2 and the order
  // of the keys in the verification code.
  enum class Role { viewer, agent };

  // Throws std::runtime_error("keygen failed" / "pubkey failed") when no key pair can be made.
  explicit E2ECrypto(Role role = Role::viewer);
  ~E2ECrypto();
  E2ECrypto(const E2ECrypto&) = delete;
  E2ECrypto& operator=(const E2ECrypto&) = delete;

  const std::array<std::uint8_t, kPublicKeySize>& public_key() const { return public_key_; }
  bool has_shared_key() const;

  // Uses up the private key whatever the outcome; logs the outcome's ERROR/INFO line.
  bool derive_shared_key(std::span<const std::uint8_t> peer_public_key);
  std::optional<std::vector<std::uint8_t>> encrypt(std::span<const std::uint8_t> plaintext);
  // Under version 2 a refused counter yields nothing like a failed open, and an accepted one is
  // remembered: hence not const.
  std::optional<std::vector<std::uint8_t>> decrypt(std::span<const std::uint8_t> envelope);
  // decrypt() into a buffer whose storage is reused (the frame path's plaintexts); false where
  // decrypt() yields nothing, and `plaintext` is then empty.
  bool decrypt_into(std::span<const std::uint8_t> envelope, std::vector<std::uint8_t>& plaintext);

  // Both ends' public keys as digits to compare, once keyed; nothing before.
  std::optional<std::string> verification_code() const;

  // Seals the version offer under the version-1 key at kOfferCounter, leaving the own counter as
  // it is. Nothing unless keyed on version 1, and nothing the second time: one offer per key.
  std::optional<std::vector<std::uint8_t>> seal_version_offer(std::span<const std::uint8_t> plaintext);
  // Moves to version 2: both directions switch to their own key, counters start at 0 and the
  // receiver checks them. False unless keyed on version 1.
  bool use_directional_keys();
  // 1 or 2 once keyed; 0 before.
  int protocol_version() const;

 private:
  struct Keys;
  Role role_;
  std::unique_ptr<Keys> keys_;
  std::array<std::uint8_t, kPublicKeySize> public_key_{};
  std::optional<std::array<std::uint8_t, kPublicKeySize>> peer_public_key_;
  std::uint64_t send_counter_ = 0;
  bool offer_sealed_ = false;
};

}  // namespace kelvane_viewer_lib::crypto
