#pragma once

#include <span>

namespace kelvane_viewer_lib::shell {

// icons/32x32.png decoded to RGBA (32 x 32 x 4 bytes) when the executable was built.
std::span<const unsigned char, 4096> window_icon_rgba();

}  // namespace kelvane_viewer_lib::shell
