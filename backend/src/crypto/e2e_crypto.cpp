#include "crypto/e2e_crypto.h"

#include "crypto/envelope.h"
#include "crypto/hkdf.h"
#include "crypto/secret_key.h"
#include "crypto/x25519.h"
#include "log/log.h"

#include <spdlog/logger.h>

#include <string_view>
#include <utility>
#include <variant>

namespace kelvane_viewer_lib::crypto {
namespace {

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::crypto");
  return instance;
}

// The agent derives the same key from the same salt and info.
constexpr std::string_view kKdfSalt = "harbormist-kv2-q8";
constexpr std::string_view kKdfInfo = "aes-256-gcm";

std::span<const std::uint8_t> ascii(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

static_assert(E2ECrypto::kEnvelopeOverhead == kEnvelopeOverhead);
static_assert(E2ECrypto::kPublicKeySize == X25519PrivateKey::kKeySize);

}  // namespace

struct E2ECrypto::Keys {
  std::optional<X25519PrivateKey> private_key;
  // The shared key lives only inside its cipher contexts, set up once for every message of the
  // session; freeing them wipes it.
  std::unique_ptr<const AesGcmKey> shared_key;
};

E2ECrypto::E2ECrypto() : keys_(std::make_unique<Keys>()) {
  keys_->private_key = X25519PrivateKey::generate();
  public_key_ = keys_->private_key->public_key();
}

E2ECrypto::~E2ECrypto() = default;

bool E2ECrypto::has_shared_key() const { return keys_->shared_key != nullptr; }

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
  const SecretKey& shared_secret = std::get<SecretKey>(agreement);

  SecretKey session_key;
  if (!hkdf_sha256(ascii(kKdfSalt), shared_secret.bytes, ascii(kKdfInfo), session_key.bytes)) {
    logger().error("E2E: Key agreement failed: {}", "HKDF-SHA256 derivation failed");
    return false;
  }
  keys_->shared_key = std::make_unique<const AesGcmKey>(session_key.bytes);
  send_counter_ = 0;
  logger().info("E2E: Shared key derived successfully");
  return true;
}

std::optional<std::vector<std::uint8_t>> E2ECrypto::encrypt(std::span<const std::uint8_t> plaintext) {
  if (!keys_->shared_key) return std::nullopt;
  // The counter advances even if sealing fails, so a nonce is never used twice.
  const std::uint64_t counter = send_counter_++;
  return seal_envelope(*keys_->shared_key, counter, plaintext);
}

std::optional<std::vector<std::uint8_t>> E2ECrypto::decrypt(
    std::span<const std::uint8_t> envelope) const {
  if (!keys_->shared_key) return std::nullopt;
  return open_envelope(*keys_->shared_key, envelope);
}

bool E2ECrypto::decrypt_into(std::span<const std::uint8_t> envelope,
                             std::vector<std::uint8_t>& plaintext) const {
  if (!keys_->shared_key) {
    plaintext.clear();
    return false;
  }
  return open_envelope_into(*keys_->shared_key, envelope, plaintext);
}

}  // namespace kelvane_viewer_lib::crypto
