#pragma once

#include "crypto/aes_gcm.h"
#include "crypto/secret_key.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelvane_viewer_lib::crypto {

// The sealed form of a stream message: a 12-byte nonce (4 zero bytes, then the sender's 64-bit
// little-endian counter), the AES-256-GCM ciphertext (as long as the plaintext) and the 16-byte
// tag, with no associated data.
inline constexpr std::size_t kEnvelopeNonceSize = 12;
inline constexpr std::size_t kEnvelopeTagSize = 16;
inline constexpr std::size_t kEnvelopeOverhead = kEnvelopeNonceSize + kEnvelopeTagSize;

std::array<std::uint8_t, kEnvelopeNonceSize> envelope_nonce(std::uint64_t counter);

// Nothing only when OpenSSL fails.
std::optional<std::vector<std::uint8_t>> seal_envelope(const AesGcmKey& key, std::uint64_t counter,
                                                       std::span<const std::uint8_t> plaintext);

// Nothing for an input shorter than 28 bytes (not even tried) or one that does not authenticate
// under `key`. The nonce is taken as it stands: neither its zero prefix nor its counter is checked.
std::optional<std::vector<std::uint8_t>> open_envelope(const AesGcmKey& key,
                                                       std::span<const std::uint8_t> envelope);

// The same into `plaintext`, whose storage is reused: it only grows (and so is only written
// before opening) when the message is longer than what it holds. False as above; `plaintext`
// is then empty.
bool open_envelope_into(const AesGcmKey& key, std::span<const std::uint8_t> envelope,
                        std::vector<std::uint8_t>& plaintext);

// One message under a raw key (a context set up for it alone).
std::optional<std::vector<std::uint8_t>> seal_envelope(const SecretKey& key, std::uint64_t counter,
                                                       std::span<const std::uint8_t> plaintext);
std::optional<std::vector<std::uint8_t>> open_envelope(const SecretKey& key,
                                                       std::span<const std::uint8_t> envelope);

}  // namespace kelvane_viewer_lib::crypto
