#include "session/remote_stats.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace kelvane_viewer_lib::session {

namespace {

// JSON numbers are doubles here; widening the float as it is would print its binary expansion
// (12.34f as 12.340000152587891). The double nearest to the float's shortest decimal prints as
// exactly that decimal.
double shortest_decimal(float value) {
  char text[32];
  const auto result = std::to_chars(std::begin(text), std::end(text), value);
  return std::strtod(std::string(text, result.ptr).c_str(), nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const RemoteStats& stats) {
  nlohmann::ordered_json json;
  json["cpu_percent"] = shortest_decimal(stats.cpu_percent);
  json["mem_used_mb"] = stats.mem_used_mb;
  json["mem_total_mb"] = stats.mem_total_mb;
  json["process_count"] = stats.process_count;
  return json;
}

}  // namespace kelvane_viewer_lib::session
