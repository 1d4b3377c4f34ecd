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

// The surface's own scale (a HiDPI window's), which cairo applies after the current matrix.
void surface_scale(cairo_t* cr, double& x, double& y) {
  cairo_surface_get_device_scale(cairo_get_target(cr), &x, &y);
}

bool one_to_one(cairo_t* cr) {
  double dx = 1;
  double dy = 1;
  cairo_user_to_device_distance(cr, &dx, &dy);
  double sx = 1;
  double sy = 1;
  surface_scale(cr, sx, sy);
  return std::abs(dx * sx - 1) < 1e-6 && std::abs(dy * sy - 1) < 1e-6;
}

void clip_to_picture_region(cairo_t* cr, const picture::PictureArea& area) {
  cairo_region_t* region = picture_region(area);
  const int rectangles = cairo_region_num_rectangles(region);
  for (int i = 0; i < rectangles; ++i) {
    cairo_rectangle_int_t rect;
    cairo_region_get_rectangle(region, i, &rect);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
  }
  cairo_region_destroy(region);
  cairo_clip(cr);
}

// Sets the user space so that the picture's pixel (0,0) lies at the box's top-left and its
// pixels fill the box. A picture within a device pixel of the box's size in device pixels is
// placed one picture pixel per device pixel on whole device pixels: a plain copy, never a filter.
// The box's corners in the target's pixels.
struct DeviceBox {
  double left, top, right, bottom;
};

DeviceBox device_box(cairo_t* cr, const picture::PictureArea& area) {
  double sx = 1;
  double sy = 1;
  surface_scale(cr, sx, sy);
  DeviceBox box{area.box.x, area.box.y, area.box.x + area.box.width, area.box.y + area.box.height};
  cairo_user_to_device(cr, &box.left, &box.top);
  cairo_user_to_device(cr, &box.right, &box.bottom);
  return {box.left * sx, box.top * sy, box.right * sx, box.bottom * sy};
}

// Whether the picture has the box's size in the target's pixels, within a pixel (the decoder
// rounds the box's size): then it is copied, one picture pixel per pixel.
bool device_sized(cairo_t* cr, const picture::PictureArea& area, const picture::Picture& picture) {
  const DeviceBox box = device_box(cr, area);
  return std::abs((box.right - box.left) - picture.width) <= 1 && std::abs((box.bottom - box.top) - picture.height) <= 1;
}

// Sets the user space so that the picture's pixel (0,0) lies at the box's top-left and its
// pixels fill the box. A device-sized picture is placed on whole pixels: a plain copy, never a
// filter.
void place_picture(cairo_t* cr, const picture::PictureArea& area, const picture::Picture& picture) {
  if (device_sized(cr, area, picture)) {
    const DeviceBox box = device_box(cr, area);
    double sx = 1;
    double sy = 1;
    surface_scale(cr, sx, sy);
    cairo_identity_matrix(cr);
    cairo_scale(cr, 1 / sx, 1 / sy);
    cairo_translate(cr, std::round(box.left), std::round(box.top));
    return;
  }
  cairo_translate(cr, area.box.x, area.box.y);
  cairo_scale(cr, area.box.width / picture.width, area.box.height / picture.height);
}

}  // namespace

cairo_region_t* picture_region(const picture::PictureArea& area) {
  const auto& clip = area.clip;
  const int left = static_cast<int>(std::lround(clip.x));
  const int top = static_cast<int>(std::lround(clip.y));
  const cairo_rectangle_int_t whole{left, top, static_cast<int>(std::lround(clip.x + clip.width)) - left,
                                    static_cast<int>(std::lround(clip.y + clip.height)) - top};
  cairo_region_t* region = cairo_region_create();
  if (whole.width > 0 && whole.height > 0) cairo_region_union_rectangle(region, &whole);
  for (const auto& rect : area.floating) {
    const int x = static_cast<int>(std::floor(rect.x));
    const int y = static_cast<int>(std::floor(rect.y));
    const cairo_rectangle_int_t hole{x, y, static_cast<int>(std::ceil(rect.x + rect.width)) - x,
                                     static_cast<int>(std::ceil(rect.y + rect.height)) - y};
    if (hole.width > 0 && hole.height > 0) cairo_region_subtract_rectangle(region, &hole);
  }
  return region;
}

PaintOutcome paint_picture(cairo_t* cr, const picture::PictureArea& area, const picture::Picture* picture) {
  if (!area.shown) return PaintOutcome::nothing;
  cairo_save(cr);
  clip_to_picture_region(cr, area);

  const bool drawable = picture && storage_fits(*picture) && area.box.width > 0 && area.box.height > 0;
  if (!drawable) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    return PaintOutcome::black;
  }
  const bool copied = device_sized(cr, area, *picture);
  if (copied && !area.dimmed) {
    // Black only where the picture is not: a picture copied whole covers its box, and painting
    // its pixels twice would double the cost.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);  // no half-black seam beside the picture's edge
    cairo_rectangle(cr, area.clip.x, area.clip.y, area.clip.width, area.clip.height);
    cairo_rectangle(cr, area.box.x, area.box.y, area.box.width, area.box.height);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
  } else {
    // Scaled, its edge pixels blend with what lies below them; dimmed, it is drawn over black.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
  }

  // The surface only borrows the pixels; it is gone before this call returns.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(picture->pixels.data()), CAIRO_FORMAT_RGB24, picture->width, picture->height,
      picture->stride);
  place_picture(cr, area, *picture);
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
  cairo_restore(cr);
  return PaintOutcome::picture;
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
  clip_to_picture_region(cr, area);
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
