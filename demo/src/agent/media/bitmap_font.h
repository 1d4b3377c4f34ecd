#pragma once

#include <array>
#include <cstdint>

namespace kelvane_demo::agent::media {

// A 5×7 pixel font for printable ASCII; lower-case letters are drawn as capitals. Each glyph is
// seven rows, bit 4 of a row being its leftmost pixel.
inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;

const std::array<std::uint8_t, kGlyphHeight>& glyph(char c);

}  // namespace kelvane_demo::agent::media
