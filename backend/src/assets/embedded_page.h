#pragma once

#include "assets/embedded_file.h"

namespace kelvane_viewer_lib::assets {

// The page's files as they were when the executable was built. Defined by the source generated
// from web/dist, which only the window's executable links.
EmbeddedSet embedded_page();

}  // namespace kelvane_viewer_lib::assets
