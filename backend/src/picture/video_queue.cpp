/*
 * Passes video messages to the thread in take, which sleeps until a message or a flag is there.
 * The take that reports a new stream or a poke clears its flag, so repeated calls before it merge
 * into one. Stopping is final: later takes return empty at once, even with messages waiting.
 */
#include "picture/video_queue.h"

#include <utility>

namespace kelvane_viewer_lib::picture {

std::size_t VideoQueue::push(std::vector<std::uint8_t> bytes, bool key_frame, Clock::time_point now) {
  std::deque<Message> dropped;  // freed after the lock is let go
  {
    std::lock_guard lock(mutex_);
    // With 120 waiting, the next push drops all 120, key frames included, and its message carries
    // dropped_before 120.
    if (waiting_.size() >= kCapacity) dropped.swap(waiting_);
    waiting_.push_back({std::move(bytes), key_frame, now, dropped.size()});
  }
  wake_.notify_one();
  return dropped.size();
}

std::size_t VideoQueue::begin_stream() {
  std::deque<Message> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(waiting_);
    new_stream_ = true;
  }
  wake_.notify_one();
  return dropped.size();
}

void VideoQueue::poke() {
  {
    std::lock_guard lock(mutex_);
    poked_ = true;
  }
  wake_.notify_one();
}

void VideoQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
}

VideoQueue::Taken VideoQueue::take(const BehindRule& behind) {
  Taken taken;
  // Declared before the lock, so what is dropped is freed after the unlock, on early returns too.
  std::deque<Message> dropped;
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return stopping_ || new_stream_ || poked_ || !waiting_.empty(); });
  if (stopping_) return taken;
  taken.new_stream = std::exchange(new_stream_, false);
  taken.poked = std::exchange(poked_, false);
  if (waiting_.empty()) return taken;
  if (behind(waiting_.size(), Clock::now() - waiting_.front().queued_at)) {
    // The newest key frame, if any, is where the picture goes on.
    std::size_t keep_from = waiting_.size();
    // With delta, delta, key, delta waiting, keep_from becomes 2: two are dropped and the key
    // frame is returned.
    for (std::size_t i = waiting_.size(); i-- > 0;) {
      if (waiting_[i].key_frame) {
        keep_from = i;
        break;
      }
    }
    taken.dropped = keep_from;
    taken.dropped_without_key = keep_from == waiting_.size();
    for (std::size_t i = 0; i < keep_from; ++i) {
      dropped.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    if (waiting_.empty()) return taken;
  }
  taken.message = std::move(waiting_.front());
  waiting_.pop_front();
  lock.unlock();
  return taken;
}

}  // namespace kelvane_viewer_lib::picture
