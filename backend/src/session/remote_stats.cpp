#include "session/remote_stats.h"

#include <array>
#include <charconv>
#include <cmath>

namespace kelvane_viewer_lib::session {
namespace {

// A JSON number holds a double, and the double equal to a float (12.34f is
// 12.340000152587890625) would be written with all its digits. So take the decimal with the fewest
// significant digits that reads back as the same float ("12.34"; scientific form, because the
// fixed form writes integral floats with all their digits: 42949672 rather than 4.294967e+07) and
// store the double nearest that decimal instead: the writer's shortest form of that double is the
// same decimal again. That holds for every load the agent can send (hundredths of a 32-bit count,
// so at most two decimals below 2^32 / 100); for floats far outside it (huge magnitudes, many
// decimals) the writer may add digits, but the text still reads back as the same float.
double shortest_float_as_double(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  std::array<char, 64> text{};
  const auto written =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::scientific);
  double result = static_cast<double>(value);
  std::from_chars(text.data(), written.ptr, result);
  return result;
}

}  // namespace

nlohmann::ordered_json to_json(const RemoteStats& stats) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["cpu_percent"] = shortest_float_as_double(stats.cpu_percent);
  json["mem_used_mb"] = stats.mem_used_mb;
  json["mem_total_mb"] = stats.mem_total_mb;
  json["process_count"] = stats.process_count;
  return json;
}

}  // namespace kelvane_viewer_lib::session
