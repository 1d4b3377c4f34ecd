#include "crypto/envelope.h"

#include "crypto/aes_gcm.h"

namespace kelvane_viewer_lib::crypto {

std::array<std::uint8_t, kEnvelopeNonceSize> envelope_nonce(std::uint64_t counter) {
  std::array<std::uint8_t, kEnvelopeNonceSize> nonce{};
  for (std::size_t i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return nonce;
}

std::optional<std::vector<std::uint8_t>> seal_envelope(const SecretKey& key, std::uint64_t counter,
                                                       std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> envelope(plaintext.size() + kEnvelopeOverhead);
  const auto nonce = envelope_nonce(counter);
  std::copy(nonce.begin(), nonce.end(), envelope.begin());
  const std::span<std::uint8_t> out(envelope);
  if (!aes_256_gcm_seal(key.bytes, nonce, plaintext, out.subspan(kEnvelopeNonceSize, plaintext.size()),
                        out.last<kEnvelopeTagSize>())) {
    return std::nullopt;
  }
  return envelope;
}

std::optional<std::vector<std::uint8_t>> open_envelope(const SecretKey& key,
                                                       std::span<const std::uint8_t> envelope) {
  if (envelope.size() < kEnvelopeOverhead) return std::nullopt;
  const std::size_t length = envelope.size() - kEnvelopeOverhead;
  std::vector<std::uint8_t> plaintext(length);
  if (!aes_256_gcm_open(key.bytes, envelope.first<kEnvelopeNonceSize>(),
                        envelope.subspan(kEnvelopeNonceSize, length), envelope.last<kEnvelopeTagSize>(),
                        plaintext)) {
    return std::nullopt;
  }
  return plaintext;
}

}  // namespace kelvane_viewer_lib::crypto
