#pragma once

#include "picture/picture.h"

#include <array>
#include <atomic>
#include <memory>

namespace kelvane_viewer_lib::picture {

// The newest decoded picture, handed from the decoding thread to the window's thread without a
// lock: a picture not yet taken is replaced by a newer one (the window draws at the display's
// pace and never sees a stale picture), and taking leaves the slot empty.
//
// Pictures also travel back: the window gives back the one a newer picture replaced, and the
// decoder writes its next picture into it, so a steady stream makes no new picture storage.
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

  // A picture the window no longer shows. Kept for reuse while there is room, else freed.
  void give_back(std::unique_ptr<Picture> picture);
  // A picture given back, or nothing.
  std::unique_ptr<Picture> reuse();

 private:
  std::atomic<Picture*> slot_{nullptr};
  // The decoder, the slot and the window hold one picture each; two places for pictures given
  // back cover the moments when the window has taken a picture and the decoder not yet asked.
  std::array<std::atomic<Picture*>, 2> given_back_{};
};

}  // namespace kelvane_viewer_lib::picture
