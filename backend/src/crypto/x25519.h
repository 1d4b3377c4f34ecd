#pragma once

#include "crypto/secret_key.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

struct evp_pkey_st;

namespace kelvane_viewer_lib::crypto {

// An X25519 private key (RFC 7748) held by OpenSSL, which wipes it when it is freed.
class X25519PrivateKey {
 public:
  static constexpr std::size_t kKeySize = 32;
  using PublicKey = std::array<std::uint8_t, kKeySize>;
  // The shared secret, or the reason the agreement failed.
  using Agreement = std::variant<SecretKey, std::string>;

  // A fresh key from the system's secure random source. Throws std::runtime_error("keygen failed").
  static X25519PrivateKey generate();
  // A key from its 32 raw bytes (known-answer tests); nothing when OpenSSL refuses them.
  static std::optional<X25519PrivateKey> from_bytes(std::span<const std::uint8_t> private_key);

  // Throws std::runtime_error("pubkey failed").
  PublicKey public_key() const;

  // X25519 of this key and the peer's public value. Fails for a peer value that is not exactly
  // 32 bytes and for an all-zero result (a low-order peer point, RFC 7748 section 6.1).
  Agreement agree(std::span<const std::uint8_t> peer_public_key) const;

 private:
  struct Free {
    void operator()(evp_pkey_st* key) const;
  };
  explicit X25519PrivateKey(evp_pkey_st* key) : key_(key) {}
  std::unique_ptr<evp_pkey_st, Free> key_;
};

}  // namespace kelvane_viewer_lib::crypto
