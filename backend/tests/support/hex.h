#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane_viewer_lib::testing {

// Lower-case hex without separators; from_hex throws std::invalid_argument on bad input.
std::string to_hex(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> from_hex(std::string_view hex);

}  // namespace kelvane_viewer_lib::testing
