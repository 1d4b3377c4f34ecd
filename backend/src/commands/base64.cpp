#include "commands/base64.h"

#include <algorithm>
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

// The text is built a cache-sized block at a time and appended, so the (possibly megabyte-long)
// string is written once instead of being filled first and overwritten after.
constexpr std::size_t kBlockTriples = 1024;

char* encode_triples(const std::uint8_t* in, std::size_t triples, char* out) {
  for (std::size_t i = 0; i < triples; ++i, in += 3, out += 4) {
    const std::uint32_t triple = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, &kPairs.chars[(triple >> 12) * 2], 2);
    std::memcpy(out + 2, &kPairs.chars[(triple & 0xFFF) * 2], 2);
  }
  return out;
}

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() % 3;
  std::string out;
  out.reserve((whole + (rest ? 1 : 0)) * 4);
  std::array<char, kBlockTriples * 4> block;
  const std::uint8_t* in = bytes.data();
  for (std::size_t done = 0; done < whole;) {
    const std::size_t triples = std::min(kBlockTriples, whole - done);
    out.append(block.data(), encode_triples(in, triples, block.data()));
    in += triples * 3;
    done += triples;
  }
  if (rest == 1) {
    const char tail[4] = {kAlphabet[in[0] >> 2], kAlphabet[(in[0] & 0x03) << 4], '=', '='};
    out.append(tail, 4);
  } else if (rest == 2) {
    const char tail[4] = {kAlphabet[in[0] >> 2], kAlphabet[((in[0] & 0x03) << 4) | (in[1] >> 4)],
                          kAlphabet[(in[1] & 0x0F) << 2], '='};
    out.append(tail, 4);
  }
  return out;
}

}  // namespace kelvane_viewer_lib::commands
