#pragma once

#include "picture/picture.h"

#include <atomic>
#include <memory>

namespace kelvane_viewer_lib::picture {

// The newest decoded picture, handed from the decoding thread to the window's thread without a
// lock: a picture not yet taken is replaced by a newer one (the window draws at the display's
// pace and never sees a stale picture), and taking leaves the slot empty.
class LatestPicture {
 public:
  LatestPicture() = default;
  LatestPicture(const LatestPicture&) = delete;
  LatestPicture& operator=(const LatestPicture&) = delete;
  ~LatestPicture();

  // Returns the picture it replaced, if any, so its storage can be used again.
  std::unique_ptr<Picture> put(std::unique_ptr<Picture> picture);
  // The newest picture, or nothing when none came since the last take.
  std::unique_ptr<Picture> take();

 private:
  std::atomic<Picture*> slot_{nullptr};
};

}  // namespace kelvane_viewer_lib::picture
