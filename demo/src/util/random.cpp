/*
 * Draws bytes from OpenSSL and turns them into hex strings or UUIDs; both text forms go through
 * random_bytes, so its exception reaches their callers too.
 */
#include "util/random.h"

#include "util/hex.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace kelvane_demo::util {

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("random source failed");
  }
  return bytes;
}

std::string random_hex(std::size_t count) { return to_hex(random_bytes(count)); }

std::string random_uuid() {
  auto bytes = random_bytes(16);
  // Keeps the low four bits and puts version 4 in the high ones: 0xAB becomes 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  const std::string hex = to_hex(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace kelvane_demo::util
