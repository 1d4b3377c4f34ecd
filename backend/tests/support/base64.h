#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvane_viewer_lib::testing {

// The bytes of standard base64 text (as get_frame answers), padding optional.
std::vector<std::uint8_t> from_base64(std::string_view text);

}  // namespace kelvane_viewer_lib::testing
