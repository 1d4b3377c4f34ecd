#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

namespace kelvane_viewer_lib::session {

// Figures of one stream's connection, written by its reader and ping tasks and read by
// get_connection_stats from any thread. Also the connection's limit on key-frame requests.
class ConnectionFigures {
 public:
  using Clock = std::chrono::steady_clock;
  // At most one key-frame request per this interval while the viewer waits for a key frame.
  static constexpr std::chrono::milliseconds kKeyFrameRequestInterval{250};

  // The latest round trip of a ping to the server and its pong.
  void record_round_trip(std::int64_t microseconds) { round_trip_us_.store(microseconds); }
  std::optional<std::int64_t> round_trip_us() const {
    const auto value = round_trip_us_.load();
    if (value < 0) return std::nullopt;
    return value;
  }

  // A video message that found the frame queue full (or closed) and was dropped.
  void count_dropped_video() { video_dropped_.fetch_add(1); }
  std::uint64_t video_dropped() const { return video_dropped_.load(); }

  // A cheap look before doing the work of a request: false while the last one is recent.
  bool key_frame_request_due(Clock::time_point now) const {
    const auto last = last_key_frame_request_.load();
    return last == kNever || now.time_since_epoch().count() - last >= interval_ticks();
  }
  // Takes the turn of a request at `now`: false when another one took it less than the interval
  // ago. Of several callers at once, one wins.
  bool claim_key_frame_request(Clock::time_point now) {
    auto last = last_key_frame_request_.load();
    const auto ticks = now.time_since_epoch().count();
    do {
      if (last != kNever && ticks - last < interval_ticks()) return false;
    } while (!last_key_frame_request_.compare_exchange_weak(last, ticks));
    return true;
  }
  // A request that went out on the wire.
  void count_key_frame_request() { key_frame_requests_.fetch_add(1); }
  std::uint64_t key_frame_requests() const { return key_frame_requests_.load(); }

 private:
  std::atomic<std::int64_t> round_trip_us_{-1};  // -1 until the first pong
  std::atomic<std::uint64_t> video_dropped_{0};

  static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::min();
  static constexpr Clock::rep interval_ticks() {
    return std::chrono::duration_cast<Clock::duration>(kKeyFrameRequestInterval).count();
  }
  std::atomic<Clock::rep> last_key_frame_request_{kNever};  // steady clock ticks
  std::atomic<std::uint64_t> key_frame_requests_{0};
};

}  // namespace kelvane_viewer_lib::session
