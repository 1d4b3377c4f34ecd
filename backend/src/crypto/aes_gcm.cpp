/*
 * Seals and opens messages with AES-256-GCM through OpenSSL. AesGcmKey sets up one context for
 * sealing and one for opening, each behind its own mutex; a message then sets its nonce, streams
 * its data through run_chunks and finishes with the tag. Failure at any step comes back as false,
 * with OpenSSL's error queue cleared. The two free functions build a temporary AesGcmKey for a
 * single message.
 */
#include "crypto/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <mutex>

namespace kelvane_viewer_lib::crypto {
namespace {

// Lets unique_ptr release the context through OpenSSL, which also clears the key material inside
// it.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Fetched once: an implicit fetch on every message would cost a provider lookup per frame.
const EVP_CIPHER* aes_256_gcm() {
  // Initialised once, even when several threads arrive together, and kept for the life of the
  // process. A failed fetch is remembered as null, which the constructor checks.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

// EVP_*Update takes an int length; feed larger inputs piecewise.
constexpr std::size_t kMaxChunk = INT_MAX / 2;

// Feeds `in` through the given update function in pieces of at most 1073741823 bytes. An input of
// 3221225472 bytes takes three full pieces and a last one of 3. Empty input makes no call and
// succeeds, so an empty message still gets a tag. `out` must be at least as long as `in`.
template <typename Update>
bool run_chunks(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                Update update) {
  std::size_t done = 0;
  while (done < in.size()) {
    const std::size_t chunk = std::min(kMaxChunk, in.size() - done);
    int written = 0;
    // GCM works as a stream cipher and buffers no partial block, so each call must write exactly
    // as many bytes as it read; this keeps `done` valid as the offset for both spans.
    if (update(ctx, out.data() + done, &written, in.data() + done, static_cast<int>(chunk)) <= 0 ||
        static_cast<std::size_t>(written) != chunk) {
      return false;
    }
    done += chunk;
  }
  return true;
}

}  // namespace

struct AesGcmKey::Direction {
  std::mutex mutex;  // one message at a time through the context
  CipherCtxPtr ctx;  // empty when OpenSSL could not set it up: every call then fails
};

AesGcmKey::AesGcmKey(std::span<const std::uint8_t, kAes256KeySize> key)
    : sealing_(std::make_unique<Direction>()), opening_(std::make_unique<Direction>()) {
  const EVP_CIPHER* cipher = aes_256_gcm();
  CipherCtxPtr seal_ctx(EVP_CIPHER_CTX_new());
  CipherCtxPtr open_ctx(EVP_CIPHER_CTX_new());
  // The key schedule is computed here, once; a message later passes only its nonce.
  if (cipher && seal_ctx && EVP_EncryptInit_ex2(seal_ctx.get(), cipher, key.data(), nullptr, nullptr) > 0) {
    sealing_->ctx = std::move(seal_ctx);
  }
  if (cipher && open_ctx && EVP_DecryptInit_ex2(open_ctx.get(), cipher, key.data(), nullptr, nullptr) > 0) {
    opening_->ctx = std::move(open_ctx);
  }
  // Setup failures are reported through the null contexts, so nothing is left in this thread's
  // error queue to be mistaken for a later error.
  ERR_clear_error();
}

AesGcmKey::~AesGcmKey() = default;

bool AesGcmKey::seal(std::span<const std::uint8_t, kGcmNonceSize> nonce,
                     std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext,
                     std::span<std::uint8_t, kGcmTagSize> tag) const {
  if (ciphertext.size() != plaintext.size()) return false;
  // A context holds the state of one message, so the lock must cover everything from setting the
  // nonce to reading the tag.
  std::lock_guard lock(sealing_->mutex);
  EVP_CIPHER_CTX* ctx = sealing_->ctx.get();
  int final_length = 0;
  // The order is fixed: nonce, data, final, then tag, which exists only after the final step.
  // Passing null for cipher and key keeps the stored key schedule. The chain stops at the first
  // failure, including a null context.
  const bool ok =
      ctx && EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) > 0 &&
      run_chunks(ctx, plaintext, ciphertext, EVP_EncryptUpdate) &&
      EVP_EncryptFinal_ex(ctx, ciphertext.data() + ciphertext.size(), &final_length) > 0 &&
      final_length == 0 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) > 0;
  if (!ok) ERR_clear_error();
  return ok;
}

bool AesGcmKey::open(std::span<const std::uint8_t, kGcmNonceSize> nonce,
                     std::span<const std::uint8_t> ciphertext,
                     std::span<const std::uint8_t, kGcmTagSize> tag,
                     std::span<std::uint8_t> plaintext) const {
  // A length mismatch returns before anything is written, so the buffer is left as it was.
  if (plaintext.size() != ciphertext.size()) return false;
  // OpenSSL only reads the expected tag, but its control call takes a non-const pointer.
  std::array<std::uint8_t, kGcmTagSize> expected_tag;
  std::copy(tag.begin(), tag.end(), expected_tag.begin());
  std::lock_guard lock(opening_->mutex);
  EVP_CIPHER_CTX* ctx = opening_->ctx.get();
  int final_length = 0;
  // The expected tag must be set before the final step, because that is where OpenSSL compares it.
  // By then the decrypted bytes are already in `plaintext`, which is why a failure has to wipe
  // them.
  const bool ok =
      ctx && EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) > 0 &&
      run_chunks(ctx, ciphertext, plaintext, EVP_DecryptUpdate) &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(expected_tag.size()),
                          expected_tag.data()) > 0 &&
      EVP_DecryptFinal_ex(ctx, plaintext.data() + plaintext.size(), &final_length) > 0 &&
      final_length == 0;
  if (!ok) {
    // Unauthenticated plaintext must never be used.
    if (!plaintext.empty()) OPENSSL_cleanse(plaintext.data(), plaintext.size());
    ERR_clear_error();
  }
  return ok;
}

bool aes_256_gcm_seal(std::span<const std::uint8_t, kAes256KeySize> key,
                      std::span<const std::uint8_t, kGcmNonceSize> nonce,
                      std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext,
                      std::span<std::uint8_t, kGcmTagSize> tag) {
  // The temporary key lives until the call returns, then its contexts are freed.
  return AesGcmKey(key).seal(nonce, plaintext, ciphertext, tag);
}

bool aes_256_gcm_open(std::span<const std::uint8_t, kAes256KeySize> key,
                      std::span<const std::uint8_t, kGcmNonceSize> nonce,
                      std::span<const std::uint8_t> ciphertext,
                      std::span<const std::uint8_t, kGcmTagSize> tag,
                      std::span<std::uint8_t> plaintext) {
  return AesGcmKey(key).open(nonce, ciphertext, tag, plaintext);
}

}  // namespace kelvane_viewer_lib::crypto
