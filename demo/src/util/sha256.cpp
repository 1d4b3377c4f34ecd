/*
 * Holds one OpenSSL digest context that is started on construction, fed by update and started
 * again by finish, so one object can hash message after message.
 */
#include "util/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace kelvane_demo::util {

struct Sha256::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // Also runs when start throws in the constructor, as context_ is already built by then;
  // EVP_MD_CTX_free accepts null.
  ~Context() { EVP_MD_CTX_free(md); }
};

namespace {
void start(EVP_MD_CTX* md) {
  if (md == nullptr || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 could not start");
  }
}
}  // namespace

Sha256::Sha256() : context_(std::make_unique<Context>()) { start(context_->md); }

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_->md, digest.data(), &size) != 1 || size != digest.size()) {
    throw std::runtime_error("SHA-256 failed");
  }
  // A finished context takes no more data until it is initialised again.
  start(context_->md);
  return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

}  // namespace kelvane_demo::util
