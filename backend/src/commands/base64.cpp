#include "commands/base64.h"

#include <array>
#include <cstring>

namespace kelvane_viewer_lib::commands {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value, so three input bytes take two table loads.
struct PairTable {
  std::array<char, 4096 * 2> chars{};
  constexpr PairTable() {
    for (int value = 0; value < 4096; ++value) {
      chars[value * 2] = kAlphabet[value >> 6];
      chars[value * 2 + 1] = kAlphabet[value & 0x3F];
    }
  }
};
constexpr PairTable kPairs;

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() % 3;
  std::string out((whole + (rest ? 1 : 0)) * 4, '=');
  const std::uint8_t* in = bytes.data();
  char* o = out.data();
  for (std::size_t i = 0; i < whole; ++i, in += 3, o += 4) {
    const std::uint32_t triple = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(o, &kPairs.chars[(triple >> 12) * 2], 2);
    std::memcpy(o + 2, &kPairs.chars[(triple & 0xFFF) * 2], 2);
  }
  if (rest == 1) {
    o[0] = kAlphabet[in[0] >> 2];
    o[1] = kAlphabet[(in[0] & 0x03) << 4];
  } else if (rest == 2) {
    o[0] = kAlphabet[in[0] >> 2];
    o[1] = kAlphabet[((in[0] & 0x03) << 4) | (in[1] >> 4)];
    o[2] = kAlphabet[(in[1] & 0x0F) << 2];
  }
  return out;
}

}  // namespace kelvane_viewer_lib::commands
