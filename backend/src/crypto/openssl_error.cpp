/*
 * Turns the newest queued OpenSSL error into text; the code is read before the queue is cleared,
 * since clearing discards it.
 */
#include "crypto/openssl_error.h"

#include <openssl/err.h>

#include <array>

namespace kelvane_viewer_lib::crypto {

std::string take_openssl_error(std::string_view fallback) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return std::string(text.data());
}

}  // namespace kelvane_viewer_lib::crypto
