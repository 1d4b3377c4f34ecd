/*
 * Hashes a label and both public keys, then reduces the digest to a short decimal code. The
 * viewer's key must come first on both ends, since swapping the two changes the hash.
 */
#include "crypto/verification_code.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

#include <array>
#include <string_view>

namespace kelvane_viewer_lib::crypto {
namespace {

constexpr std::string_view kLabel = "kelvane verification v1";
// Must stay 10 to the power of kDigits, or the digit loop would cut off high digits or leave some
// positions always zero.
constexpr std::uint64_t kModulus = 10'000'000'000'000'000ULL;  // 10^16: 16 digits
constexpr int kDigits = 16;

}  // namespace

std::string verification_code(std::span<const std::uint8_t, 32> viewer_public_key,
                              std::span<const std::uint8_t, 32> agent_public_key) {
  std::vector<std::uint8_t> input(kLabel.begin(), kLabel.end());
  input.insert(input.end(), viewer_public_key.begin(), viewer_public_key.end());
  input.insert(input.end(), agent_public_key.begin(), agent_public_key.end());
  std::array<std::uint8_t, 32> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(input.data(), input.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) != 1) {
    // Only a broken OpenSSL fails here; there is no input-dependent failure.
    throw std::runtime_error("SHA-256 failed");
  }

  std::uint64_t number = 0;
  for (std::size_t i = 0; i < 8; ++i) number = (number << 8) | digest[i];
  number %= kModulus;

  std::string digits(kDigits, '0');
  // Filled from the right, so small numbers keep their leading zeros: 412 becomes
  // 0000000000000412, shown as "0000 0000 0000 0412".
  for (int i = kDigits - 1; i >= 0; --i, number /= 10) digits[i] = static_cast<char>('0' + number % 10);
  std::string code;
  for (int i = 0; i < kDigits; i += 4) {
    if (i > 0) code += ' ';
    code.append(digits, i, 4);
  }
  return code;
}

}  // namespace kelvane_viewer_lib::crypto
