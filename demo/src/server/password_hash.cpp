/*
 * Hashing and checking share one derivation, so equal password, salt and rounds give equal
 * digests. The salt and round count are kept beside the digest, so older hashes still verify after
 * the configured rounds change.
 */
#include "server/password_hash.h"

#include "util/random.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace kelvane_demo::server {

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kDigestBytes = 32;

std::vector<std::uint8_t> derive(std::string_view password, const std::vector<std::uint8_t>& salt,
                                 unsigned iterations) {
  std::vector<std::uint8_t> digest(kDigestBytes);
  // OpenSSL returns 1 on success. Anything else throws, so the zero-filled digest is never stored
  // or compared.
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(digest.size()), digest.data()) != 1) {
    throw std::runtime_error("password hashing failed");
  }
  return digest;
}

}  // namespace

PasswordHash hash_password(std::string_view password, unsigned iterations) {
  PasswordHash hash;
  hash.salt = util::random_bytes(kSaltBytes);
  hash.iterations = iterations;
  hash.digest = derive(password, hash.salt, iterations);
  return hash;
}

bool verify_password(const PasswordHash& stored, std::string_view password) {
  const auto digest = derive(password, stored.salt, stored.iterations);
  // The lengths must match first, because the comparison reads that many bytes from both buffers.
  return digest.size() == stored.digest.size() &&
         CRYPTO_memcmp(digest.data(), stored.digest.data(), digest.size()) == 0;
}

}  // namespace kelvane_demo::server
