#pragma once

#include "picture/stream_rules.h"

#include <cstdint>
#include <mutex>
#include <span>

namespace kelvane_viewer_lib::picture {

// The picture's rules for the page path: the stream reader applies them to every video message
// before it goes into the page's get_frame queue (what they skip never reaches the page), and
// the page tells them what its decoder does. One for the process; the stream readers and the
// commands call from the pool's threads, so every call takes the lock. Messages of a stream other
// than the current one (a replaced connection's reader that has not seen its end yet) go nowhere
// and change nothing.
class PagePathRules {
 public:
  using Clock = StreamRules::Clock;

  // A new stream, `stream` (its connection's id), asking through `ask`; its agent is not known
  // to answer key-frame requests yet.
  void begin_stream(std::uint64_t stream, StreamRules::Ask ask);
  void set_key_frames_on_request(std::uint64_t stream, bool answered);
  // One opened video message, type byte included: whether it goes to the page. A message too
  // short to hold a picture does not.
  bool video(std::uint64_t stream, std::span<const std::uint8_t> message, Clock::time_point now);
  // The message `video` let through found the page's queue full.
  void queue_full(std::uint64_t stream, Clock::time_point now);
  // A key frame `video` let through is in the page's queue: the page decodes from it on.
  void key_frame_queued(std::uint64_t stream, Clock::time_point now);

  // The page's decoder failed.
  void decoder_failed(Clock::time_point now);
  // The page's decoder holds `waiting` chunks, the oldest waiting `oldest_wait`: whether it is
  // behind. When it is, the page drops them and deltas are dropped here until the next key frame.
  bool decoder_backlog(std::size_t waiting, Clock::duration oldest_wait, Clock::time_point now);

  StreamRulesState state(Clock::time_point now) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t stream_ = 0;
  StreamRules rules_;
};

PagePathRules& page_path_rules();

}  // namespace kelvane_viewer_lib::picture
