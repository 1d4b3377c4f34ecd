#pragma once

#include <spdlog/details/log_msg.h>

#include <string>

namespace kelvane_viewer_lib::log {

// One event as one line, ending in '\n':
//   2026-12-15T12:55:05.123456Z  INFO kelvane_viewer_lib::commands::stream: message name=value
// The time stamp is UTC with microseconds. With `colour` the time stamp and target are dimmed and
// the level is coloured by severity. Line breaks and other control characters in the message are
// escaped so that an event never spans two lines or drives the terminal.
std::string format_line(const spdlog::details::log_msg& event, bool colour);

}  // namespace kelvane_viewer_lib::log
