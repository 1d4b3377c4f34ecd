#include "shell/picture_painter.h"

#include <cmath>
#include <cstddef>

namespace kelvane_viewer_lib::shell {
namespace {

constexpr double kDimmedOpacity = 0.4;

bool storage_fits(const picture::Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0) return false;
  if (picture.stride < cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, picture.width)) return false;
  return picture.pixels.size() >= static_cast<std::size_t>(picture.stride) * static_cast<std::size_t>(picture.height);
}

bool one_to_one(cairo_t* cr) {
  double dx = 1;
  double dy = 1;
  cairo_user_to_device_distance(cr, &dx, &dy);
  return std::abs(dx - 1) < 1e-6 && std::abs(dy - 1) < 1e-6;
}

}  // namespace

PaintOutcome paint_picture(cairo_t* cr, const picture::PictureArea& area, const picture::Picture* picture) {
  if (!area.shown) return PaintOutcome::nothing;
  cairo_save(cr);
  cairo_rectangle(cr, area.clip.x, area.clip.y, area.clip.width, area.clip.height);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);

  const bool drawable = picture && storage_fits(*picture) && area.box.width > 0 && area.box.height > 0;
  if (drawable) {
    // The surface only borrows the pixels; it is gone before this call returns.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(picture->pixels.data()), CAIRO_FORMAT_RGB24, picture->width, picture->height,
        picture->stride);
    cairo_translate(cr, area.box.x, area.box.y);
    cairo_scale(cr, area.box.width / picture->width, area.box.height / picture->height);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), one_to_one(cr) ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
    // Past its edges the picture is not repeated or smeared: the box is exactly the picture.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_NONE);
    cairo_rectangle(cr, 0, 0, picture->width, picture->height);
    cairo_clip(cr);
    if (area.dimmed) {
      cairo_paint_with_alpha(cr, kDimmedOpacity);
    } else {
      cairo_paint(cr);
    }
    cairo_surface_destroy(surface);
  }
  cairo_restore(cr);
  return drawable ? PaintOutcome::picture : PaintOutcome::black;
}

std::optional<picture::CssRect> cursor_rect(const picture::PictureArea& area, int picture_width,
                                            int picture_height, const picture::CursorState& cursor) {
  if (!cursor.visible || !cursor.image || picture_width <= 0 || picture_height <= 0) return std::nullopt;
  const double scale_x = area.box.width / picture_width;
  const double scale_y = area.box.height / picture_height;
  const auto& image = *cursor.image;
  return picture::CssRect{area.box.x + (cursor.x - image.hotspot_x) * scale_x,
                          area.box.y + (cursor.y - image.hotspot_y) * scale_y, image.width * scale_x,
                          image.height * scale_y};
}

void paint_cursor(cairo_t* cr, const picture::PictureArea& area, int picture_width, int picture_height,
                  const picture::CursorState& cursor) {
  if (!area.shown) return;
  const auto rect = cursor_rect(area, picture_width, picture_height, cursor);
  if (!rect) return;
  const auto& image = *cursor.image;
  if (image.stride < cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, image.width) ||
      image.pixels.size() < static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(image.height)) {
    return;
  }
  cairo_save(cr);
  cairo_rectangle(cr, area.clip.x, area.clip.y, area.clip.width, area.clip.height);
  cairo_clip(cr);
  cairo_rectangle(cr, area.box.x, area.box.y, area.box.width, area.box.height);
  cairo_clip(cr);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(image.pixels.data()), CAIRO_FORMAT_ARGB32, image.width, image.height, image.stride);
  cairo_translate(cr, rect->x, rect->y);
  cairo_scale(cr, rect->width / image.width, rect->height / image.height);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), one_to_one(cr) ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
  cairo_paint(cr);
  cairo_surface_destroy(surface);
  cairo_restore(cr);
}

}  // namespace kelvane_viewer_lib::shell
