#pragma once

#include "protocol/key_frame_request.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace kelvane_viewer_lib::picture {

// The picture's waits for a key frame. Once a picture is lost (a gap, a full queue, a failed
// decoder, a stream that began with a delta) every later delta is dropped until the next key
// frame, and the remote screen stands still meanwhile. A wait asks the agent for a key frame when
// it begins and again while it lasts (the answer may have been lost too); agents that take no
// requests answer nothing and the wait lasts until their next periodic key frame. Every call
// carries its own time.
class KeyFrameWait {
 public:
  using Clock = std::chrono::steady_clock;
  using Ask = std::function<void(protocol::KeyFrameReason)>;
  static constexpr auto kAskAgainAfter = std::chrono::seconds(1);

  // A message was dropped, or the decoder failed: the picture needs a key frame.
  void need_key(protocol::KeyFrameReason reason, Clock::time_point now);
  // A key frame's picture came out of the decoder: any wait is over.
  void key_picture_decoded() { since_.reset(); }
  // A new stream: what the old one waited for will never come.
  void reset(Ask ask);

  bool waiting() const { return since_.has_value(); }
  // Waits begun since the process started.
  std::uint64_t count() const { return count_; }

 private:
  Ask ask_;
  std::optional<Clock::time_point> since_;
  std::optional<Clock::time_point> asked_at_;
  std::uint64_t count_ = 0;
};

}  // namespace kelvane_viewer_lib::picture
