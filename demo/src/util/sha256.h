#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace kelvane_demo::util {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 over bytes given piece by piece (OpenSSL). Throws std::runtime_error when OpenSSL fails.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything given so far; the hash starts afresh afterwards.
  Sha256Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);

}  // namespace kelvane_demo::util
