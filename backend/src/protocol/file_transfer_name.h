#pragma once

#include <string>
#include <string_view>

namespace kelvane_viewer_lib::protocol {

// The names a receiver saves offered files under: the offered name is the sender's word and is
// never used as a path. Both the viewer and the demo agent name files this way, so a name that is
// safe on one is safe on the other.

inline constexpr std::size_t kLongestSavedName = 255;  // bytes
// An extension longer than this is not kept apart when a name is cut or numbered.
inline constexpr std::size_t kLongestKeptExtension = 32;
// "name (1).ext" up to "name (9999).ext"; after that the receiver gives up.
inline constexpr unsigned kMostNameNumbers = 9999;

// The offered name made safe: separators, control characters, characters some systems refuse,
// direction overrides and bytes outside valid UTF-8 become "_"; leading and trailing dots and
// spaces go; a reserved device name (CON, NUL, COM1, ...) gets a leading "_"; nothing left gives
// "file"; cut to 255 bytes at a character boundary, keeping a short extension. Never empty, never
// starting with a dot, never naming a folder.
std::string safe_file_name(std::string_view offered);

// The n-th name to try when `safe` is taken (n from 1): "stem (n).ext", the stem cut so that the
// whole stays within 255 bytes. `safe` must come from safe_file_name.
std::string numbered_file_name(std::string_view safe, unsigned n);

}  // namespace kelvane_viewer_lib::protocol
