#pragma once

#include "protocol/media_messages.h"

namespace kelvane_demo::agent::media {

// 32×32 RGBA cursor images: the usual arrow (hotspot at its tip) and a crosshair (hotspot in
// the middle) that the agent shows while the main button is held.
kelvane_viewer_lib::protocol::CursorShape arrow_cursor();
kelvane_viewer_lib::protocol::CursorShape crosshair_cursor();

}  // namespace kelvane_demo::agent::media
