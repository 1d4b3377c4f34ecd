#pragma once

#include "session/session_state.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvane_viewer_lib::session {

struct FrameQueueState;

// The one sending end of a bounded frame queue (made by make_frame_channel). Closing it, or
// destroying it, ends the queue: the receiver still hands out what is queued, then reports the
// end. Safe to use from any thread.
class FrameQueueSender {
 public:
  explicit FrameQueueSender(std::shared_ptr<FrameQueueState> state) : state_(std::move(state)) {}
  ~FrameQueueSender();
  FrameQueueSender(const FrameQueueSender&) = delete;
  FrameQueueSender& operator=(const FrameQueueSender&) = delete;

  // Queues the bytes if there is room right now; never waits. False (bytes dropped) when the
  // queue is full, closed, or its receiving end is gone.
  bool try_send(std::vector<std::uint8_t> bytes);
  void close();

 private:
  std::shared_ptr<FrameQueueState> state_;
};

// The receiving end. Destroying it discards what is still queued; later sends are dropped.
class FrameQueueReceiver {
 public:
  explicit FrameQueueReceiver(std::shared_ptr<FrameQueueState> state) : state_(std::move(state)) {}
  ~FrameQueueReceiver();
  FrameQueueReceiver(const FrameQueueReceiver&) = delete;
  FrameQueueReceiver& operator=(const FrameQueueReceiver&) = delete;

  // The oldest entry, waiting as long as it takes for one; nothing once the queue is closed and
  // drained. Waiting is not cancellable. Many calls may wait at once; they are answered in the
  // order they took their place in line, and `in_line` (when given) is called as soon as this
  // call has its place (or its answer), before it suspends: the caller may let the next call in.
  boost::asio::awaitable<std::optional<std::vector<std::uint8_t>>> receive(
      std::function<void()> in_line = nullptr);

 private:
  std::shared_ptr<FrameQueueState> state_;
};

}  // namespace kelvane_viewer_lib::session
