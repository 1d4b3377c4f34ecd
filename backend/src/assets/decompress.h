#pragma once

#include "assets/embedded_file.h"

#include <optional>
#include <string>

namespace kelvane_viewer_lib::assets {

// The file's original bytes; nothing when the stored data is not a complete Brotli stream of
// exactly the recorded size.
std::optional<std::string> decompress(const EmbeddedFile& file);

}  // namespace kelvane_viewer_lib::assets
