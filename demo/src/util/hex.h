#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane_demo::util {

std::string to_hex(std::span<const std::uint8_t> bytes);
// Nothing for an odd length or a character outside 0-9, a-f, A-F.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace kelvane_demo::util
