#include "shell/gtk_picture_host.h"

namespace kelvane_viewer_lib::shell::gtk {

GtkPictureHost::GtkPictureHost() : decoder_([this] { view_.picture_ready(); }) { view_.show_from(decoder_.latest()); }

}  // namespace kelvane_viewer_lib::shell::gtk
