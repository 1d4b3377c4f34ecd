#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane_demo::util {

// Bytes from OpenSSL's secure random source; throws std::runtime_error when it fails.
std::vector<std::uint8_t> random_bytes(std::size_t count);
// `count` random bytes as lower-case hex (2 × count characters).
std::string random_hex(std::size_t count);
// A random (version 4) UUID in its 36-character text form.
std::string random_uuid();

}  // namespace kelvane_demo::util
