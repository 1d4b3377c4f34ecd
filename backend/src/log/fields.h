#pragma once

#include <fmt/format.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvane_viewer_lib::log {

// One named value of an event, shown after the message as name=value.
struct Field {
  std::string_view name;
  std::string value;
};

template <typename Value>
Field field(std::string_view name, const Value& value) {
  return Field{name, fmt::format("{}", value)};
}

// "message name=value name2=value2": the text to hand to a logger for an event with fields.
// Values that are empty or hold spaces, quotes, '=' or control characters are written quoted,
// with escapes, so that every field reads back unambiguously.
//   logger.info(log::event("stream reader ended", {log::field("messages", count)}));
std::string event(std::string_view message, std::initializer_list<Field> fields);

}  // namespace kelvane_viewer_lib::log
