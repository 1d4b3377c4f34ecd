#include "picture/latest_picture.h"

namespace kelvane_viewer_lib::picture {

LatestPicture::~LatestPicture() {
  delete slot_.exchange(nullptr, std::memory_order_acquire);
  for (auto& place : given_back_) delete place.exchange(nullptr, std::memory_order_acquire);
}

// acq_rel on both sides: the putter's writes to the pixels happen before the taker reads them,
// and a replaced picture handed back to the putter is no longer touched by anyone else.
std::unique_ptr<Picture> LatestPicture::put(std::unique_ptr<Picture> picture) {
  return std::unique_ptr<Picture>(slot_.exchange(picture.release(), std::memory_order_acq_rel));
}

std::unique_ptr<Picture> LatestPicture::take() {
  return std::unique_ptr<Picture>(slot_.exchange(nullptr, std::memory_order_acq_rel));
}

void LatestPicture::give_back(std::unique_ptr<Picture> picture) {
  if (!picture) return;
  for (auto& place : given_back_) {
    Picture* empty = nullptr;
    // release: the window's last reads of the pixels happen before the decoder writes them again.
    if (place.compare_exchange_strong(empty, picture.get(), std::memory_order_release, std::memory_order_relaxed)) {
      picture.release();
      return;
    }
  }
}

std::unique_ptr<Picture> LatestPicture::reuse() {
  for (auto& place : given_back_) {
    if (place.load(std::memory_order_relaxed) == nullptr) continue;
    if (Picture* picture = place.exchange(nullptr, std::memory_order_acquire)) return std::unique_ptr<Picture>(picture);
  }
  return nullptr;
}

}  // namespace kelvane_viewer_lib::picture
