#pragma once

// The widget that shows the native picture above the web view.

#include "picture/latest_picture.h"
#include "picture/picture_host.h"
#include "picture/remote_cursor.h"

#include <gtk/gtk.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvane_viewer_lib::shell::gtk {

// A drawing area painting the newest picture from a LatestPicture where the page's area says,
// leaving the page's floating elements to show through; it takes no input. The picture it
// replaces goes back to the source for reuse. Created on the window's thread and never destroyed
// (it lives as long as the window's process).
class PictureView {
 public:
  PictureView();
  PictureView(const PictureView&) = delete;
  PictureView& operator=(const PictureView&) = delete;

  // Where pictures come from; set once on the window's thread before any picture is ready.
  void show_from(picture::LatestPicture& source) { source_ = &source; }
  // Where the remote cursor comes from; set once like the pictures' source.
  void show_cursor_from(picture::RemoteCursor& cursor) { cursor_source_ = &cursor; }
  GtkWidget* widget() const { return area_widget_; }

  // Any thread: a new picture is in the source. At most one redraw is queued however many come
  // before it runs, so a picture not yet drawn is simply replaced.
  void picture_ready();
  // Any thread: the remote cursor changed. Only where it was and where it is are drawn again.
  void cursor_ready();
  // Any thread: the page's new area, applied on the window's thread.
  void set_area(const picture::PictureArea& area);
  // Any thread.
  picture::PaintedFigures painted_figures() const;

  // How many painted pictures `painted_figures().recent` keeps (a minute at 60 a second would be
  // 3600; ten seconds are enough for a benchmark's percentiles).
  static constexpr std::size_t kRecentPainted = 600;

 private:
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
  void apply_area(const picture::PictureArea& area);
  void record_painted(const picture::Picture& picture);
  void queue_picture_redraw();
  void take_cursor();
  void queue_redraw_of(const picture::CssRect& rect);

  GtkWidget* area_widget_ = nullptr;
  picture::LatestPicture* source_ = nullptr;
  picture::RemoteCursor* cursor_source_ = nullptr;
  // Window thread only.
  picture::PictureArea area_;
  std::unique_ptr<picture::Picture> shown_;  // the last picture drawn, kept for redraws
  picture::CursorState cursor_;              // the cursor as it is drawn now
  std::vector<picture::PaintedPicture> not_yet_recorded_;

  std::atomic<bool> redraw_pending_{false};
  std::atomic<bool> cursor_pending_{false};
  std::atomic<std::uint64_t> painted_{0};
  std::atomic<std::uint64_t> shown_size_{0};  // the shown picture's width << 32 | height
  // The window's thread only tries this lock (a reader copying keeps it for a moment); what it
  // cannot record then waits in not_yet_recorded_ for the next picture.
  mutable std::mutex recent_mutex_;
  std::array<picture::PaintedPicture, kRecentPainted> recent_{};
  std::size_t recent_next_ = 0;
  std::size_t recent_count_ = 0;
};

}  // namespace kelvane_viewer_lib::shell::gtk
