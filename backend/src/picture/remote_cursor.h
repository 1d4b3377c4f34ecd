#pragma once

#include "protocol/media_messages.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvane_viewer_lib::picture {

// A cursor shape in the window's drawing format: 32 bits a pixel, premultiplied alpha, the bytes
// B, G, R, A in memory (cairo's ARGB32 on a little-endian machine), rows `stride` bytes apart.
struct CursorImage {
  int width = 0;
  int height = 0;
  int stride = 0;
  int hotspot_x = 0;
  int hotspot_y = 0;
  std::vector<std::uint8_t> pixels;
};

// Where the remote cursor is and what it looks like, in pixels of the remote picture.
struct CursorState {
  bool visible = false;
  int x = 0;
  int y = 0;
  std::shared_ptr<const CursorImage> image;  // none before the first shape
};

// The remote cursor for the window: the stream reader applies the agent's cursor messages, the
// window takes the newest state without a lock (a state not yet taken is replaced, as pictures
// are) and keeps it for its redraws.
class RemoteCursor {
 public:
  // Called after each new state, on the thread that applied it.
  using Changed = std::function<void()>;
  explicit RemoteCursor(Changed changed);
  ~RemoteCursor();
  RemoteCursor(const RemoteCursor&) = delete;
  RemoteCursor& operator=(const RemoteCursor&) = delete;

  // A message that moves, hides or shows the cursor, or brings a new shape. A message that changes
  // nothing changes nothing.
  void apply(const protocol::CursorUpdate& update);
  // A new connection: no cursor until its agent says where it is.
  void reset();
  // The newest state, or nothing when none came since the last take.
  std::unique_ptr<CursorState> take();

  // Converts an agent's RGBA shape (straight alpha) to the drawing format.
  static std::shared_ptr<const CursorImage> convert(const protocol::CursorShape& shape);

 private:
  void publish();

  Changed changed_;
  // The appliers' side: what the last state said (readers of replaced connections may overlap the
  // current one's for a moment, so they take turns; the window never takes this lock).
  std::mutex applying_;
  CursorState current_;
  std::atomic<CursorState*> slot_{nullptr};
};

}  // namespace kelvane_viewer_lib::picture
