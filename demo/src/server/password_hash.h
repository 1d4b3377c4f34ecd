#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvane_demo::server {

// A password kept as PBKDF2-HMAC-SHA256 of a random 16-byte salt; the password itself is never
// stored.
struct PasswordHash {
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> digest;
  unsigned iterations = 0;
};

// Slow on purpose (`iterations` rounds); run it off the network thread.
PasswordHash hash_password(std::string_view password, unsigned iterations);
// Recomputes with the stored salt and rounds and compares in constant time.
bool verify_password(const PasswordHash& stored, std::string_view password);

}  // namespace kelvane_demo::server
