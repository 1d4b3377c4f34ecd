/*
 * Decodes base64 by shifting six bits per character into an accumulator and emitting a byte
 * whenever eight are waiting; the first '=' ends the input.
 */
#include "support/base64.h"

#include <string>

namespace kelvane_viewer_lib::testing {

std::vector<std::uint8_t> from_base64(std::string_view text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    buffer = (buffer << 6) | static_cast<unsigned>(alphabet.find(c));
    bits += 6;
    // "TQ==" gives 19 and 16: 12 bits holding 1232, so 1232 >> 4 = 77 ('M') and the 4 left-over
    // bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
    }
  }
  return out;
}

}  // namespace kelvane_viewer_lib::testing
