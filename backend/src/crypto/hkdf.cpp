/*
 * Derives key bytes with OpenSSL's HKDF: it fetches the algorithm, makes a context, passes the
 * inputs as one parameter list and writes the result straight into the caller's span. The length
 * of that span decides how many bytes are derived.
 */
#include "crypto/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

namespace kelvane_viewer_lib::crypto {
namespace {

struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// OpenSSL takes the octet strings as non-const void*; it only reads them.
void* readable(std::span<const std::uint8_t> bytes) {
  // An empty span may carry a null pointer; this shared byte gives OpenSSL a real address instead,
  // paired with a length of 0.
  static std::uint8_t empty = 0;
  return bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
}

}  // namespace

bool hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  ERR_clear_error();
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) return false;
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return false;

  char digest[] = "SHA256";
  // The list holds pointers, not copies, so `digest` and the input spans must stay alive until the
  // derive call returns. Size 0 for the digest name makes OpenSSL measure the string itself.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, readable(input_key), input_key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, readable(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, readable(info), info.size()),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) <= 0) {
    OPENSSL_cleanse(out.data(), out.size());
    ERR_clear_error();
    return false;
  }
  return true;
}

}  // namespace kelvane_viewer_lib::crypto
