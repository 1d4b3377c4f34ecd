#pragma once

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelvane_viewer_lib::crypto {

// 32 bytes of key material that are wiped when they go out of scope, so no shared secret or
// session key lingers in freed memory.
struct SecretKey {
  static constexpr std::size_t kSize = 32;

  std::array<std::uint8_t, kSize> bytes{};

  SecretKey() = default;
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  ~SecretKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace kelvane_viewer_lib::crypto
