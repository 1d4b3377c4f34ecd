#pragma once

#include "picture/picture_host.h"
#include "shell/gtk_picture_view.h"

namespace kelvane_viewer_lib::shell::gtk {

// The window's native picture: the decoder and the widget that shows what it decodes. Its
// constructor throws when no decoder can be made (the window then keeps the page's picture).
class GtkPictureHost final : public picture::PictureHost {
 public:
  GtkPictureHost();
  GtkWidget* widget() const { return view_.widget(); }
  // What the decoder's ready callback reaches; a test that hands over pictures itself calls it too.
  PictureView& view() { return view_; }

  void set_area(const picture::PictureArea& area) override;
  picture::NativePicture& picture() override { return decoder_; }
  picture::RemoteCursor* cursor() override { return &cursor_; }
  picture::PaintedFigures painted_figures() const override { return view_.painted_figures(); }

 private:
  PictureView view_;  // before the decoder: its ready callback points here
  picture::NativePicture decoder_;
  picture::RemoteCursor cursor_;
};

}  // namespace kelvane_viewer_lib::shell::gtk
