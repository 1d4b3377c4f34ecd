#pragma once

// Paints the native picture where the page wants it; plain cairo, so it is tested without a display.

#include "picture/picture.h"
#include "picture/picture_host.h"
#include "picture/remote_cursor.h"

#include <optional>

#include <cairo.h>

namespace kelvane_viewer_lib::shell {

// What a paint call did, for the painted-picture figures.
enum class PaintOutcome {
  nothing,       // the area is not shown: nothing painted, what lies below shows
  black,         // the clip painted black: no picture yet, or one whose storage does not fit its size
  picture,       // the picture scaled into the box, black elsewhere in the clip
};

// Paints into `cr` (whose user space is the page's CSS pixels from the web view's top-left) by the
// area's rules: nothing when not shown; otherwise black over the clip and the whole picture
// scaled into the box, only inside the clip, at 40 % over black when dimmed. Bilinear filtering
// when scaled, nearest when one picture pixel is one device pixel.
PaintOutcome paint_picture(cairo_t* cr, const picture::PictureArea& area, const picture::Picture* picture);

// Where the remote cursor lies in the page's CSS pixels: scaled with the picture (of
// picture_width × picture_height pixels) into the box, its hotspot on its position. Nothing when
// it is hidden, has no shape, or there is no picture to place it on.
std::optional<picture::CssRect> cursor_rect(const picture::PictureArea& area, int picture_width,
                                            int picture_height, const picture::CursorState& cursor);

// Paints the cursor over the picture, inside the box and the clip, as the page would over its
// canvas; nothing when cursor_rect gives nothing or the area is not shown.
void paint_cursor(cairo_t* cr, const picture::PictureArea& area, int picture_width, int picture_height,
                  const picture::CursorState& cursor);

}  // namespace kelvane_viewer_lib::shell
