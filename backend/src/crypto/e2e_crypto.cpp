/*
 * Runs one end of an encrypted stream from key pair to directional keys. The constructor makes the
 * key pair, derive_shared_key spends the private half to reach version 1, and use_directional_keys
 * can then move to version 2. The keys present in Keys are the state itself: protocol_version,
 * encrypt and decrypt_into all decide by which ones are set. Envelope counters serve as nonces, so
 * send_counter_ restarts only when a new key takes over.
 */
#include "crypto/e2e_crypto.h"

#include "crypto/counter_guard.h"
#include "crypto/envelope.h"
#include "crypto/session_keys.h"
#include "crypto/secret_key.h"
#include "crypto/verification_code.h"
#include "crypto/x25519.h"
#include "log/log.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <utility>
#include <variant>

namespace kelvane_viewer_lib::crypto {
namespace {

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::crypto");
  return instance;
}

// The header repeats these sizes as its own constants; the build stops if they drift from the
// envelope and key code.
static_assert(E2ECrypto::kEnvelopeOverhead == kEnvelopeOverhead);
static_assert(E2ECrypto::kPublicKeySize == X25519PrivateKey::kKeySize);

// Reads the little-endian counter from bytes 4 to 11: 01 02 followed by six zeros gives 0x0201, or
// 513. The envelope must have at least 12 bytes, which the caller has to ensure.
std::uint64_t envelope_counter(std::span<const std::uint8_t> envelope) {
  std::uint64_t counter = 0;
  for (std::size_t i = 0; i < 8; ++i) counter |= std::uint64_t{envelope[4 + i]} << (8 * i);
  return counter;
}

}  // namespace

struct E2ECrypto::Keys {
  std::optional<X25519PrivateKey> private_key;
  // Each key lives only inside its cipher contexts, set up once for every message of the
  // session; freeing them wipes it. Version 1 seals and opens with `shared_key`; version 2 seals
  // with `sending_key` and opens with `receiving_key`.
  std::unique_ptr<const AesGcmKey> shared_key;
  // Set together with receiving_key, so either both directions use their own key or neither does.
  std::unique_ptr<const AesGcmKey> sending_key;
  std::unique_ptr<const AesGcmKey> receiving_key;
  // The version-2 keys, derived with the shared key and kept (wiped on destruction) until the
  // peer agrees to use them.
  std::optional<SecretKey> pending_sending;
  std::optional<SecretKey> pending_receiving;
  // Consulted only under version 2; it is still empty at the switch, so a first counter of 0 is
  // accepted.
  CounterGuard received;

  // The directional key wins once it exists; null means no key has been derived yet.
  const AesGcmKey* sealing() const { return sending_key ? sending_key.get() : shared_key.get(); }
  const AesGcmKey* opening() const { return receiving_key ? receiving_key.get() : shared_key.get(); }
};

E2ECrypto::E2ECrypto(Role role) : role_(role), keys_(std::make_unique<Keys>()) {
  keys_->private_key = X25519PrivateKey::generate();
  public_key_ = keys_->private_key->public_key();
}

E2ECrypto::~E2ECrypto() = default;

bool E2ECrypto::has_shared_key() const { return keys_->sealing() != nullptr; }

// Success sets up version 1 and stores the version 2 keys for later. Any failure leaves the object
// without a key for good, since the private key is already gone and a second call stops at the
// first check.
bool E2ECrypto::derive_shared_key(std::span<const std::uint8_t> peer_public_key) {
  // The private key is used at most once, whatever the outcome.
  std::optional<X25519PrivateKey> private_key = std::exchange(keys_->private_key, std::nullopt);
  if (!private_key) {
    logger().error("E2E: Private key already consumed");
    return false;
  }
  X25519PrivateKey::Agreement agreement = private_key->agree(peer_public_key);
  private_key.reset();
  if (const auto* reason = std::get_if<std::string>(&agreement)) {
    logger().error("E2E: Key agreement failed: {}", *reason);
    return false;
  }
  // This refers into `agreement`, which must stay alive until the session keys are derived.
  const SecretKey& shared_secret = std::get<SecretKey>(agreement);

  auto session_keys = derive_session_keys(shared_secret.bytes);
  if (!session_keys) {
    logger().error("E2E: Key agreement failed: {}", "HKDF-SHA256 derivation failed");
    return false;
  }
  keys_->shared_key = std::make_unique<const AesGcmKey>(session_keys->shared.bytes);
  const bool viewer = role_ == Role::viewer;
  // The two ends mirror each other: the viewer sends with viewer_to_agent, and the agent receives
  // with that same key.
  keys_->pending_sending = viewer ? session_keys->viewer_to_agent : session_keys->agent_to_viewer;
  keys_->pending_receiving = viewer ? session_keys->agent_to_viewer : session_keys->viewer_to_agent;
  // Stored only after the derivation succeeded, so verification_code has nothing to show before
  // that.
  peer_public_key_.emplace();
  std::copy(peer_public_key.begin(), peer_public_key.end(), peer_public_key_->begin());
  send_counter_ = 0;
  logger().info("E2E: Shared key derived successfully");
  return true;
}

std::optional<std::vector<std::uint8_t>> E2ECrypto::encrypt(std::span<const std::uint8_t> plaintext) {
  const AesGcmKey* key = keys_->sealing();
  if (!key) return std::nullopt;
  // The counter advances even if sealing fails, so a nonce is never used twice.
  const std::uint64_t counter = send_counter_++;
  return seal_envelope(*key, counter, plaintext);
}

std::optional<std::vector<std::uint8_t>> E2ECrypto::decrypt(std::span<const std::uint8_t> envelope) {
  std::vector<std::uint8_t> plaintext;
  if (!decrypt_into(envelope, plaintext)) return std::nullopt;
  return plaintext;
}

// Checks freshness first, then authenticates, then records the counter. Under version 2, once 5
// has been accepted, 5 and 4 are refused, and 7 is accepted, after which 6 is refused too. Version
// 1 skips the counter check.
bool E2ECrypto::decrypt_into(std::span<const std::uint8_t> envelope,
                             std::vector<std::uint8_t>& plaintext) {
  const AesGcmKey* key = keys_->opening();
  const bool checks_counter = keys_->receiving_key != nullptr;
  // The size test protects the counter read; a shorter envelope goes on to open_envelope_into,
  // which has to reject it.
  if (!key || (checks_counter && envelope.size() >= kEnvelopeOverhead &&
               !keys_->received.is_fresh(envelope_counter(envelope)))) {
    // The buffer is reused between messages, so it is cleared to keep an earlier message from
    // passing as this one's result.
    plaintext.clear();
    return false;
  }
  if (!open_envelope_into(*key, envelope, plaintext)) return false;
  if (checks_counter) keys_->received.accept(envelope_counter(envelope));
  return true;
}

std::optional<std::string> E2ECrypto::verification_code() const {
  if (!peer_public_key_) return std::nullopt;
  // Both ends pass the viewer's key first and the agent's second, so they arrive at the same code.
  return role_ == Role::viewer ? crypto::verification_code(public_key_, *peer_public_key_)
                               : crypto::verification_code(*peer_public_key_, public_key_);
}

std::optional<std::vector<std::uint8_t>> E2ECrypto::seal_version_offer(
    std::span<const std::uint8_t> plaintext) {
  if (protocol_version() != 1 || offer_sealed_) return std::nullopt;
  // Set before sealing, so even a failed attempt uses up the offer and its fixed nonce is not used
  // again under this key.
  offer_sealed_ = true;
  return seal_envelope(*keys_->shared_key, kOfferCounter, plaintext);
}

bool E2ECrypto::use_directional_keys() {
  // A second call fails here, because the version is already 2 and the pending keys are gone.
  if (protocol_version() != 1 || !keys_->pending_sending || !keys_->pending_receiving) return false;
  // Both new keys are built before the old one is dropped; if an allocation throws, the shared key
  // is still there.
  keys_->sending_key = std::make_unique<const AesGcmKey>(keys_->pending_sending->bytes);
  keys_->receiving_key = std::make_unique<const AesGcmKey>(keys_->pending_receiving->bytes);
  keys_->pending_sending.reset();
  keys_->pending_receiving.reset();
  // Nothing more is sealed or opened under the shared key.
  keys_->shared_key.reset();
  // Restarting at 0 repeats no nonce, because the sending key is new. It also matches the peer's
  // guard, which starts empty.
  send_counter_ = 0;
  return true;
}

// Derived from the keys that are present rather than stored, so it cannot disagree with what
// sealing() picks.
int E2ECrypto::protocol_version() const {
  if (keys_->sending_key) return 2;
  return keys_->shared_key ? 1 : 0;
}

}  // namespace kelvane_viewer_lib::crypto
