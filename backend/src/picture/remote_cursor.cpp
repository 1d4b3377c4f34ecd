/*
 * Turns cursor messages into complete states and hands the newest to the window through one atomic
 * pointer. Applying and resetting edit the current state under the lock, publish a copy, then call
 * the callback with the lock released. Whoever swaps a pointer out of the slot owns it.
 */
#include "picture/remote_cursor.h"

#include <utility>

namespace kelvane_viewer_lib::picture {

RemoteCursor::RemoteCursor(Changed changed) : changed_(std::move(changed)) {}

RemoteCursor::~RemoteCursor() { delete slot_.exchange(nullptr); }

std::shared_ptr<const CursorImage> RemoteCursor::convert(const protocol::CursorShape& shape) {
  auto image = std::make_shared<CursorImage>();
  image->width = static_cast<int>(shape.width);
  image->height = static_cast<int>(shape.height);
  image->stride = image->width * 4;
  image->hotspot_x = shape.hotspot_x;
  image->hotspot_y = shape.hotspot_y;
  image->pixels.resize(shape.rgba.size());
  for (std::size_t i = 0; i + 3 < shape.rgba.size(); i += 4) {
    const unsigned alpha = shape.rgba[i + 3];
    // Adding 127 rounds to nearest: 100 at alpha 129 gives 13027 / 255 = 51, where 12900 / 255
    // would give 50.
    const auto premultiplied = [alpha](unsigned value) {
      return static_cast<std::uint8_t>((value * alpha + 127) / 255);
    };
    image->pixels[i] = premultiplied(shape.rgba[i + 2]);
    image->pixels[i + 1] = premultiplied(shape.rgba[i + 1]);
    image->pixels[i + 2] = premultiplied(shape.rgba[i]);
    image->pixels[i + 3] = static_cast<std::uint8_t>(alpha);
  }
  return image;
}

void RemoteCursor::apply(const protocol::CursorUpdate& update) {
  {
    std::lock_guard lock(applying_);
    const bool moved = update.visible != current_.visible || update.x != current_.x || update.y != current_.y;
    if (!moved && !update.shape) return;
    current_.visible = update.visible;
    current_.x = update.x;
    current_.y = update.y;
    // A shape with no area keeps the previous image, but the state is still published.
    if (update.shape && update.shape->width > 0 && update.shape->height > 0) {
      current_.image = convert(*update.shape);
    }
    publish();
  }
  if (changed_) changed_();
}

void RemoteCursor::reset() {
  {
    std::lock_guard lock(applying_);
    current_ = CursorState{};
    publish();
  }
  if (changed_) changed_();
}

void RemoteCursor::publish() {
  // Needs applying_ held, so that states reach the slot in the order they were applied. What comes
  // back was never taken, so it is freed here.
  delete slot_.exchange(new CursorState(current_), std::memory_order_acq_rel);
}

std::unique_ptr<CursorState> RemoteCursor::take() {
  return std::unique_ptr<CursorState>(slot_.exchange(nullptr, std::memory_order_acq_rel));
}

}  // namespace kelvane_viewer_lib::picture
