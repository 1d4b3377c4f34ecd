#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace kelvane_viewer_lib::session {

// Figures of one stream's connection, written by its reader and ping tasks and read by
// get_connection_stats from any thread.
class ConnectionFigures {
 public:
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

 private:
  std::atomic<std::int64_t> round_trip_us_{-1};  // -1 until the first pong
  std::atomic<std::uint64_t> video_dropped_{0};
};

}  // namespace kelvane_viewer_lib::session
