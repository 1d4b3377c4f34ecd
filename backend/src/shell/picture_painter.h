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
// area's rules: nothing when not shown; otherwise, inside the clip and outside the floating
// rectangles (which keep what lies below: the page), the whole picture scaled into the box, black
// around it, at 40 % over black when dimmed. A picture already at the box's size in device
// pixels (as the decoder converts it) is painted as a plain copy onto whole device pixels;
// otherwise it is scaled, bilinear (only until the decoder's next picture has the new size).
PaintOutcome paint_picture(cairo_t* cr, const picture::PictureArea& area, const picture::Picture* picture);

// Where the remote cursor lies in the page's CSS pixels: scaled with the picture (of
// picture_width × picture_height pixels) into the box, its hotspot on its position. Nothing when
// it is hidden, has no shape, or there is no picture to place it on.
std::optional<picture::CssRect> cursor_rect(const picture::PictureArea& area, int picture_width,
                                            int picture_height, const picture::CursorState& cursor);

// Where the picture may be painted, in whole CSS pixels: the clip (its inner whole pixels) less
// the floating rectangles (their outer whole pixels). The caller owns the region.
cairo_region_t* picture_region(const picture::PictureArea& area);

// Paints the cursor over the picture, inside the box and the clip and outside the floating
// rectangles, as the page would over its canvas; nothing when cursor_rect gives nothing or the
// area is not shown.
void paint_cursor(cairo_t* cr, const picture::PictureArea& area, int picture_width, int picture_height,
                  const picture::CursorState& cursor);

}  // namespace kelvane_viewer_lib::shell
