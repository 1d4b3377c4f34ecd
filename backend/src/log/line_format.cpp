/*
 * Renders one spdlog event as a single line: UTC time, level, target and message, ending in a
 * newline. The same text is produced with or without colour, as the escape codes are only added
 * around the parts. Line breaks inside the message are escaped, so one event stays on one line.
 */
#include "log/line_format.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <string_view>

namespace kelvane_viewer_lib::log {
namespace {

constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view reset = "\x1b[0m";

struct LevelStyle {
  std::string_view name;    // padded to five columns
  std::string_view colour;  // escape code for the level's name
};

LevelStyle style_of(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return {"TRACE", "\x1b[35m"};
    case spdlog::level::debug:
      return {"DEBUG", "\x1b[34m"};
    case spdlog::level::info:
      return {" INFO", "\x1b[32m"};
    case spdlog::level::warn:
      return {" WARN", "\x1b[33m"};
    // Takes in every level not listed above, so critical is also shown as ERROR.
    default:
      return {"ERROR", "\x1b[31m"};
  }
}

void append_time(std::string& out, spdlog::log_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = time.time_since_epoch();
  const auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
  // Only the part below a whole second, padded to six digits when printed: 1.0425 s after the
  // epoch gives 1970-01-01T00:00:01.042500Z.
  const auto micros = duration_cast<microseconds>(since_epoch - seconds).count();
  const std::time_t whole = seconds.count();
  std::tm utc{};
  gmtime_r(&whole, &utc);
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                 utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                 utc.tm_sec, micros);
}

void append_escaped(std::string& out, std::string_view message) {
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((byte < ' ' && c != '\t') || byte == 0x7F) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string format_line(const spdlog::details::log_msg& event, bool colour) {
  const auto style = style_of(event.level);
  const std::string_view target(event.logger_name.data(), event.logger_name.size());
  const std::string_view message(event.payload.data(), event.payload.size());

  std::string line;
  // Without colour the fixed parts take 37 bytes: 27 for the time, 5 for the level and 5 for
  // spaces, colon and newline. Colour codes or escapes can need more, and the string then grows.
  line.reserve(48 + target.size() + message.size());
  if (colour) line += dim;
  append_time(line, event.time);
  if (colour) line += reset;
  line += ' ';
  if (colour) line += style.colour;
  line += style.name;
  if (colour) line += reset;
  line += ' ';
  if (colour) line += dim;
  line += target;
  line += ':';
  if (colour) line += reset;
  line += ' ';
  append_escaped(line, message);
  line += '\n';
  return line;
}

}  // namespace kelvane_viewer_lib::log
