#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvane_viewer_lib::picture {

// The video messages waiting for the decoding thread. The lock is held only to move a message in
// or out, so a push never waits on decoding. When the queue is full everything waiting is
// dropped; when the decoder has fallen behind (the picture's rules decide, see StreamRules),
// what waits is dropped up to the newest key frame in it when there is one, else everything.
class VideoQueue {
 public:
  using Clock = std::chrono::steady_clock;
  // About 2 s at 60 pictures a second: beyond it the picture would be hopelessly late anyway.
  static constexpr std::size_t kCapacity = 120;
  // Whether a decoder with `waiting` messages, the oldest waiting `oldest_wait`, is behind.
  using BehindRule = std::function<bool(std::size_t waiting, Clock::duration oldest_wait)>;

  struct Message {
    std::vector<std::uint8_t> bytes;
    bool key_frame = false;
    Clock::time_point queued_at;
    // Messages dropped for a full queue right before this one: its predecessors are gone.
    std::size_t dropped_before = 0;
  };

  struct Taken {
    std::optional<Message> message;  // nothing when stopping
    bool new_stream = false;         // begin_stream was called since the last take
    std::size_t dropped = 0;         // dropped for being behind, before `message`
    bool dropped_without_key = false;  // and no key frame was left to go on from
    bool poked = false;              // poke was called since the last take
  };

  // Returns how many waiting messages it dropped to make room.
  std::size_t push(std::vector<std::uint8_t> bytes, bool key_frame, Clock::time_point now);
  // Drops everything waiting (returned count) and marks a new stream for the next take.
  std::size_t begin_stream();
  // Wakes the decoding thread without a message (the window's size for the picture changed).
  void poke();
  // Waits for a message, or a new stream, or a poke, or stop. `behind` is asked (under the
  // queue's lock) whenever messages wait.
  Taken take(const BehindRule& behind);
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Message> waiting_;
  bool new_stream_ = false;
  bool poked_ = false;
  bool stopping_ = false;
};

}  // namespace kelvane_viewer_lib::picture
