/*
 * Wraps OpenSSL's X25519 operations: making or importing a private key, reading its public half
 * and agreeing on a shared secret with a peer. Key creation and export throw on OpenSSL failures,
 * while an import returns nothing and an agreement returns a text reason, so bad outside input is
 * an ordinary result. OpenSSL objects are held by owning pointers and freed on each return path.
 */
#include "crypto/x25519.h"

#include "crypto/openssl_error.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace kelvane_viewer_lib::crypto {
namespace {

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

}  // namespace

// Defined here because the header only forward-declares evp_pkey_st and does not include OpenSSL's
// EVP header.
void X25519PrivateKey::Free::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

X25519PrivateKey X25519PrivateKey::generate() {
  ERR_clear_error();
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &key) <= 0 ||
      key == nullptr) {
    ERR_clear_error();
    throw std::runtime_error("keygen failed");
  }
  // Ownership of the raw pointer passes to the returned object, which frees it through Free.
  return X25519PrivateKey(key);
}

std::optional<X25519PrivateKey> X25519PrivateKey::from_bytes(
    std::span<const std::uint8_t> private_key) {
  if (private_key.size() != kKeySize) return std::nullopt;
  EVP_PKEY* key =
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size());
  if (key == nullptr) {
    ERR_clear_error();
    return std::nullopt;
  }
  return X25519PrivateKey(key);
}

X25519PrivateKey::PublicKey X25519PrivateKey::public_key() const {
  PublicKey out{};
  // Goes in as the buffer's capacity and comes back as the number of bytes written, hence the
  // second comparison with 32.
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key_.get(), out.data(), &length) <= 0 || length != out.size()) {
    ERR_clear_error();
    throw std::runtime_error("pubkey failed");
  }
  return out;
}

X25519PrivateKey::Agreement X25519PrivateKey::agree(
    std::span<const std::uint8_t> peer_public_key) const {
  if (peer_public_key.size() != kKeySize) {
    return fmt::format("peer public key is {} bytes, an X25519 public key is {}",
                       peer_public_key.size(), kKeySize);
  }
  // Starts from an empty queue, so that take_openssl_error below reports a failure of this
  // agreement and not one left by an earlier call.
  ERR_clear_error();
  PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public_key.data(),
                                           peer_public_key.size()));
  if (!peer) return take_openssl_error("peer public key rejected");

  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0) {
    return take_openssl_error("key agreement could not be set up");
  }
  // Wiped by its destructor on every return below, including the failures after OpenSSL may have
  // written to it.
  SecretKey secret;
  std::size_t length = secret.bytes.size();
  if (EVP_PKEY_derive(ctx.get(), secret.bytes.data(), &length) <= 0) {
    return take_openssl_error("key agreement failed");
  }
  if (length != secret.bytes.size()) return std::string("shared secret has the wrong length");
  // OpenSSL refuses a low-order point itself; the check stays so that no library version can
  // hand us a secret an attacker knows.
  static constexpr std::array<std::uint8_t, SecretKey::kSize> kZero{};
  // Compares in constant time, so the duration does not reveal how many leading bytes of the
  // secret are zero.
  if (CRYPTO_memcmp(secret.bytes.data(), kZero.data(), kZero.size()) == 0) {
    return std::string("all-zero shared secret (low-order peer point)");
  }
  // SecretKey declares a copy constructor and so has no implicit move: the variant gets a copy and
  // this local is wiped.
  return secret;
}

}  // namespace kelvane_viewer_lib::crypto
