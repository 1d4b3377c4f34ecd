#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace kelvane_viewer_lib::recording {

enum class MessageKind { video, audio };

struct QueuedMessage {
  MessageKind kind = MessageKind::video;
  std::vector<std::uint8_t> bytes;  // the whole message, type byte included
  std::chrono::steady_clock::time_point received;
};

// Messages on their way from the stream reader to the recording's writer thread. Pushing copies
// and never waits for the writer; past `limit` bytes waiting (the disk cannot keep up) the queue
// lets everything go and refuses more.
class WriteQueue {
 public:
  explicit WriteQueue(std::size_t limit) : limit_(limit) {}

  // Takes messages again after close() or an overflow, empty.
  void open();
  // Copies the message in; false when closed or when it would pass the limit (the queue is then
  // emptied, closed and overflowed()).
  bool push(MessageKind kind, std::span<const std::uint8_t> message,
            std::chrono::steady_clock::time_point received);
  // The oldest message; waits for one. Nothing once closed and empty.
  std::optional<QueuedMessage> pop();
  // Refuses new messages; pop() still hands out those already waiting.
  void close();
  // Refuses new messages and frees those waiting.
  void discard();
  bool overflowed() const;

 private:
  void release_locked();

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<QueuedMessage> messages_;
  std::size_t bytes_ = 0;
  bool open_ = false;
  bool overflowed_ = false;
};

}  // namespace kelvane_viewer_lib::recording
