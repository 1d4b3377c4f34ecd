#pragma once

#include <string_view>

namespace kelvane_viewer_lib::protocol {

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates (U+D800..U+DFFF),
// nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view text);

}  // namespace kelvane_viewer_lib::protocol
