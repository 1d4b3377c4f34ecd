/*
 * Turns repeated losses into one wait with spaced-out requests.
 */
#include "picture/key_frame_wait.h"

namespace kelvane_viewer_lib::picture {

void KeyFrameWait::need_key(protocol::KeyFrameReason reason, Clock::time_point now) {
  // A new wait asks at once, even 200 ms after the previous wait's last ask.
  if (!since_) {
    since_ = now;
    ++count_;
  } else if (asked_at_ && now - *asked_at_ < kAskAgainAfter) {
    return;
  }
  asked_at_ = now;
  if (ask_) ask_(reason);
}

void KeyFrameWait::reset(Ask ask) {
  ask_ = std::move(ask);
  since_.reset();
  asked_at_.reset();
}

}  // namespace kelvane_viewer_lib::picture
