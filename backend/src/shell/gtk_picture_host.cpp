#include "shell/gtk_picture_host.h"

namespace kelvane_viewer_lib::shell::gtk {

GtkPictureHost::GtkPictureHost()
    : decoder_([this] { view_.picture_ready(); }), cursor_([this] { view_.cursor_ready(); }) {
  view_.show_from(decoder_.latest());
  view_.show_cursor_from(cursor_);
}

// The decoder converts each picture to the box's size in device pixels, so the widget paints a
// plain copy; a hidden area keeps the last size (the next screen is likely the same).
void GtkPictureHost::set_area(const picture::PictureArea& area) {
  if (area.shown) decoder_.set_output_size(picture::output_size_of(area));
  view_.set_area(area);
}

}  // namespace kelvane_viewer_lib::shell::gtk
