/*
 * Turns the current connection's figures into one JSON object, or null when there is no
 * connection.
 */
#include "commands/connection_stats.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace kelvane_viewer_lib::commands::stream {

boost::asio::awaitable<Outcome> get_connection_stats(session::SessionState state) {
  auto figures = co_await state.connection_figures();
  if (!figures) co_return Outcome::success();
  nlohmann::ordered_json answer;
  if (auto round_trip = figures->round_trip_us()) {
    // Microseconds to milliseconds with one decimal: 12345 / 100 = 123.45 rounds to 123, and 123 /
    // 10 gives 12.3.
    answer["rtt_ms"] = std::round(static_cast<double>(*round_trip) / 100.0) / 10.0;
  } else {
    answer["rtt_ms"] = nullptr;
  }
  answer["video_dropped"] = figures->video_dropped();
  answer["key_frame_requests"] = figures->key_frame_requests();
  co_return Outcome::success(std::move(answer));
}

}  // namespace kelvane_viewer_lib::commands::stream
