#pragma once

#include <string>
#include <string_view>

namespace kelvane_viewer_lib::assets {

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// Valid UTF-8 unchanged; every ill-formed sequence (each maximal invalid subpart) becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kelvane_viewer_lib::assets
