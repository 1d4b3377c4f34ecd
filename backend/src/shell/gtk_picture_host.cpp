#include "shell/gtk_picture_host.h"

namespace kelvane_viewer_lib::shell::gtk {

GtkPictureHost::GtkPictureHost()
    : decoder_([this] { view_.picture_ready(); }), cursor_([this] { view_.cursor_ready(); }) {
  view_.show_from(decoder_.latest());
  view_.show_cursor_from(cursor_);
}

}  // namespace kelvane_viewer_lib::shell::gtk
