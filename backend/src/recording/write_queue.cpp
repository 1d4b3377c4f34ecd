/*
 * Passes messages between threads through a deque under one mutex, with bytes_ kept equal to the
 * sum of the waiting sizes. A waiting pop() ends when a message comes in or the queue stops being
 * open.
 */
#include "recording/write_queue.h"

namespace kelvane_viewer_lib::recording {

void WriteQueue::open() {
  std::lock_guard lock(mutex_);
  release_locked();
  open_ = true;
  overflowed_ = false;
}

bool WriteQueue::push(MessageKind kind, std::span<const std::uint8_t> message,
                      std::chrono::steady_clock::time_point received) {
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    // A message that brings the total exactly to the limit still fits; one byte more drops the
    // whole backlog along with it.
    if (bytes_ + message.size() > limit_) {
      release_locked();
      open_ = false;
      overflowed_ = true;
    } else {
      messages_.push_back({kind, {message.begin(), message.end()}, received});
      bytes_ += message.size();
      queued = true;
    }
  }
  // Also wakes the writer to an overflow.
  changed_.notify_one();
  return queued;
}

std::optional<QueuedMessage> WriteQueue::pop() {
  std::unique_lock lock(mutex_);
  // After close() the messages left are handed out before nullopt; after discard() or an overflow
  // none are left.
  changed_.wait(lock, [&] { return !messages_.empty() || !open_; });
  if (messages_.empty()) return std::nullopt;
  QueuedMessage message = std::move(messages_.front());
  messages_.pop_front();
  bytes_ -= message.bytes.size();
  return message;
}

void WriteQueue::close() {
  {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  changed_.notify_all();
}

void WriteQueue::discard() {
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    release_locked();
  }
  changed_.notify_all();
}

bool WriteQueue::overflowed() const {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

// Callers hold mutex_, so the deque and its byte count change together.
void WriteQueue::release_locked() {
  // Swapped with an empty one: clear() keeps the deque's blocks.
  std::deque<QueuedMessage>().swap(messages_);
  bytes_ = 0;
}

}  // namespace kelvane_viewer_lib::recording
