/*
 * Seals and opens single messages with AES-GCM, keeping nonce, ciphertext and tag in one buffer.
 * Sealing builds the nonce from the caller's counter and encrypts in place; opening cuts the
 * buffer at the same offsets and hands out plaintext only if the tag matches. The overloads taking
 * a raw key build a cipher object for one call and forward to the others. No counter is kept here,
 * so the caller must not repeat one under the same key.
 */
#include "crypto/envelope.h"

#include <algorithm>

namespace kelvane_viewer_lib::crypto {

std::array<std::uint8_t, kEnvelopeNonceSize> envelope_nonce(std::uint64_t counter) {
  std::array<std::uint8_t, kEnvelopeNonceSize> nonce{};
  // The lowest byte goes first, after four bytes left at zero: counter 0x0102 puts 02 at index 4
  // and 01 at index 5.
  for (std::size_t i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return nonce;
}

std::optional<std::vector<std::uint8_t>> seal_envelope(const AesGcmKey& key, std::uint64_t counter,
                                                       std::span<const std::uint8_t> plaintext) {
  const auto nonce = envelope_nonce(counter);
  std::vector<std::uint8_t> envelope;
  envelope.reserve(plaintext.size() + kEnvelopeOverhead);
  envelope.insert(envelope.end(), nonce.begin(), nonce.end());
  // Copying the plaintext in sizes the envelope without a separate zero-filling pass; the
  // cipher then runs in place over it.
  envelope.insert(envelope.end(), plaintext.begin(), plaintext.end());
  envelope.resize(envelope.size() + kEnvelopeTagSize);
  // Taken only after the last resize, because growing the vector could move its storage and leave
  // the span dangling.
  const std::span<std::uint8_t> out(envelope);
  const auto body = out.subspan(kEnvelopeNonceSize, plaintext.size());
  if (!key.seal(nonce, body, body, out.last<kEnvelopeTagSize>())) return std::nullopt;
  return envelope;
}

bool open_envelope_into(const AesGcmKey& key, std::span<const std::uint8_t> envelope,
                        std::vector<std::uint8_t>& plaintext) {
  if (envelope.size() < kEnvelopeOverhead) {
    plaintext.clear();
    return false;
  }
  // A 30-byte envelope carries 2 bytes of plaintext; one of exactly 28 is an empty message that
  // must still authenticate.
  const std::size_t length = envelope.size() - kEnvelopeOverhead;
  // Shrinking keeps the storage as it is; growing value-initialises only the new tail.
  plaintext.resize(length);
  if (!key.open(envelope.first<kEnvelopeNonceSize>(), envelope.subspan(kEnvelopeNonceSize, length),
                envelope.last<kEnvelopeTagSize>(), plaintext)) {
    // Drops whatever the cipher may have written, so a caller that ignores the result finds no
    // unauthenticated bytes.
    plaintext.clear();
    return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> open_envelope(const AesGcmKey& key,
                                                       std::span<const std::uint8_t> envelope) {
  std::vector<std::uint8_t> plaintext;
  if (!open_envelope_into(key, envelope, plaintext)) return std::nullopt;
  return plaintext;
}

std::optional<std::vector<std::uint8_t>> seal_envelope(const SecretKey& key, std::uint64_t counter,
                                                       std::span<const std::uint8_t> plaintext) {
  return seal_envelope(AesGcmKey(key.bytes), counter, plaintext);
}

std::optional<std::vector<std::uint8_t>> open_envelope(const SecretKey& key,
                                                       std::span<const std::uint8_t> envelope) {
  return open_envelope(AesGcmKey(key.bytes), envelope);
}

}  // namespace kelvane_viewer_lib::crypto
