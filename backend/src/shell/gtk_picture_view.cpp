#include "shell/gtk_picture_view.h"

#include "log/log.h"
#include "shell/picture_painter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvane_viewer_lib::shell::gtk {
namespace {

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::shell");
  return instance;
}

// Whether this draw repaints all of the picture that can be seen: a draw for some other part of
// the window (a page element's change) must not take a new picture, or the picture would count
// as painted before it is on the screen.
bool draws_whole_picture(cairo_t* cr, const picture::PictureArea& area, GtkWidget* widget) {
  GdkRectangle drawn;
  if (!gdk_cairo_get_clip_rectangle(cr, &drawn)) return false;
  cairo_region_t* visible = picture_region(area);
  const int box_left = static_cast<int>(std::floor(area.box.x));
  const int box_top = static_cast<int>(std::floor(area.box.y));
  const cairo_rectangle_int_t box{box_left, box_top, static_cast<int>(std::ceil(area.box.x + area.box.width)) - box_left,
                                  static_cast<int>(std::ceil(area.box.y + area.box.height)) - box_top};
  cairo_region_intersect_rectangle(visible, &box);
  const cairo_rectangle_int_t widget_rect{0, 0, gtk_widget_get_allocated_width(widget),
                                          gtk_widget_get_allocated_height(widget)};
  cairo_region_intersect_rectangle(visible, &widget_rect);
  cairo_rectangle_int_t extents;
  cairo_region_get_extents(visible, &extents);
  const bool empty = cairo_region_is_empty(visible);
  cairo_region_destroy(visible);
  if (empty) return true;  // nothing of it can be seen
  return drawn.x <= extents.x && drawn.y <= extents.y && drawn.x + drawn.width >= extents.x + extents.width &&
         drawn.y + drawn.height >= extents.y + extents.height;
}

struct PostedArea {
  PictureView* view;
  picture::PictureArea area;
};

}  // namespace

PictureView::PictureView() : area_widget_(gtk_drawing_area_new()) {
  g_object_ref_sink(area_widget_);  // kept for the process's life, also outside a container
  g_signal_connect(area_widget_, "draw", G_CALLBACK(on_draw), this);
  // The picture lies above the page: every click, key and scroll goes through it to the page.
  // An empty input shape on its own window lets pointer events through, which the overlay's
  // pass-through alone does not.
  g_signal_connect(area_widget_, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     cairo_region_t* nothing = cairo_region_create();
                     gdk_window_input_shape_combine_region(gtk_widget_get_window(widget), nothing, 0, 0);
                     cairo_region_destroy(nothing);
                   }),
                   nullptr);
}

void PictureView::picture_ready() {
  if (redraw_pending_.exchange(true, std::memory_order_acq_rel)) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        auto* view = static_cast<PictureView*>(self);
        view->redraw_pending_.store(false, std::memory_order_release);
        view->queue_picture_redraw();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void PictureView::cursor_ready() {
  if (cursor_pending_.exchange(true, std::memory_order_acq_rel)) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        auto* view = static_cast<PictureView*>(self);
        view->cursor_pending_.store(false, std::memory_order_release);
        view->take_cursor();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// Taken here rather than in the draw, so the region drawn again is exactly where the cursor was
// and where it now is.
void PictureView::take_cursor() {
  if (!cursor_source_) return;
  auto newest = cursor_source_->take();
  if (!newest) return;
  const int width = shown_ ? shown_->source_width : 0;
  const int height = shown_ ? shown_->source_height : 0;
  const auto before = cursor_rect(area_, width, height, cursor_);
  cursor_ = std::move(*newest);
  const auto after = cursor_rect(area_, width, height, cursor_);
  if (!area_.shown) return;
  if (before) queue_redraw_of(*before);
  if (after) queue_redraw_of(*after);
}

void PictureView::queue_redraw_of(const picture::CssRect& rect) {
  // A pixel's margin: the scaled cursor's edges fall between pixels.
  const int x = static_cast<int>(std::floor(rect.x)) - 1;
  const int y = static_cast<int>(std::floor(rect.y)) - 1;
  const int right = static_cast<int>(std::ceil(rect.x + rect.width)) + 1;
  const int bottom = static_cast<int>(std::ceil(rect.y + rect.height)) + 1;
  if (right <= x || bottom <= y) return;
  gtk_widget_queue_draw_area(area_widget_, x, y, right - x, bottom - y);
}

void PictureView::set_area(const picture::PictureArea& area) {
  // Runs at once when called on the window's thread, else on its next turn; never waits.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<PostedArea*>(data);
        posted->view->apply_area(posted->area);
        return G_SOURCE_REMOVE;
      },
      new PostedArea{this, area}, [](gpointer data) { delete static_cast<PostedArea*>(data); });
}

void PictureView::apply_area(const picture::PictureArea& area) {
  if (area == area_) return;
  area_ = area;
  gtk_widget_queue_draw(area_widget_);
}

// Only the picture's region changes with a new picture: the rest of the window, the page's
// floating elements included, is not drawn again.
// Nothing is drawn while the area is not shown: the newest picture waits in the slot.
void PictureView::queue_picture_redraw() {
  if (!area_.shown) return;
  cairo_region_t* region = picture_region(area_);
  if (!cairo_region_is_empty(region)) gtk_widget_queue_draw_region(area_widget_, region);
  cairo_region_destroy(region);
}

gboolean PictureView::on_draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
  auto& view = *static_cast<PictureView*>(self);
  bool fresh = false;
  if (view.source_ && view.area_.shown && draws_whole_picture(cr, view.area_, widget)) {
    if (auto newest = view.source_->take()) {
      // The same picture converted again at a new size is not a new picture.
      fresh = !view.shown_ || view.shown_->number != newest->number;
      // The replaced picture's storage goes back to the decoder for a later picture.
      view.source_->give_back(std::exchange(view.shown_, std::move(newest)));
      view.shown_size_.store(static_cast<std::uint64_t>(view.shown_->width) << 32 |
                                 static_cast<std::uint32_t>(view.shown_->height),
                             std::memory_order_relaxed);
    }
  }
  const PaintOutcome outcome = paint_picture(cr, view.area_, view.shown_.get());
  if (outcome == PaintOutcome::picture) {
    paint_cursor(cr, view.area_, view.shown_->source_width, view.shown_->source_height, view.cursor_);
  }
  if (fresh && outcome == PaintOutcome::picture) view.record_painted(*view.shown_);
  if (fresh && outcome == PaintOutcome::black && view.shown_) {
    logger().warn("Picture {} not drawn: {}x{} pixels with {} bytes a row in {} bytes", view.shown_->number,
                  view.shown_->width, view.shown_->height, view.shown_->stride, view.shown_->pixels.size());
  }
  return FALSE;
}

void PictureView::record_painted(const picture::Picture& picture) {
  not_yet_recorded_.push_back({picture.number, picture.agent_timestamp, std::chrono::system_clock::now(),
                               std::chrono::steady_clock::now()});
  if (not_yet_recorded_.size() > kRecentPainted) not_yet_recorded_.erase(not_yet_recorded_.begin());
  painted_.fetch_add(1, std::memory_order_relaxed);
  std::unique_lock lock(recent_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  for (const auto& painted : not_yet_recorded_) {
    recent_[recent_next_] = painted;
    recent_next_ = (recent_next_ + 1) % kRecentPainted;
    recent_count_ = std::min(recent_count_ + 1, kRecentPainted);
  }
  not_yet_recorded_.clear();
}

picture::PaintedFigures PictureView::painted_figures() const {
  picture::PaintedFigures figures;
  figures.painted = painted_.load(std::memory_order_relaxed);
  const std::uint64_t shown_size = shown_size_.load(std::memory_order_relaxed);
  figures.shown_width = static_cast<int>(shown_size >> 32);
  figures.shown_height = static_cast<int>(shown_size & 0xffffffffu);
  const std::lock_guard lock(recent_mutex_);
  figures.recent.reserve(recent_count_);
  const std::size_t oldest = (recent_next_ + kRecentPainted - recent_count_) % kRecentPainted;
  for (std::size_t i = 0; i < recent_count_; ++i) figures.recent.push_back(recent_[(oldest + i) % kRecentPainted]);
  return figures;
}

}  // namespace kelvane_viewer_lib::shell::gtk
