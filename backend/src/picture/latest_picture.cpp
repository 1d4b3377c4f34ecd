#include "picture/latest_picture.h"

namespace kelvane_viewer_lib::picture {

LatestPicture::~LatestPicture() { delete slot_.exchange(nullptr, std::memory_order_acquire); }

// acq_rel on both sides: the putter's writes to the pixels happen before the taker reads them,
// and a replaced picture handed back to the putter is no longer touched by anyone else.
std::unique_ptr<Picture> LatestPicture::put(std::unique_ptr<Picture> picture) {
  return std::unique_ptr<Picture>(slot_.exchange(picture.release(), std::memory_order_acq_rel));
}

std::unique_ptr<Picture> LatestPicture::take() {
  return std::unique_ptr<Picture>(slot_.exchange(nullptr, std::memory_order_acq_rel));
}

}  // namespace kelvane_viewer_lib::picture
