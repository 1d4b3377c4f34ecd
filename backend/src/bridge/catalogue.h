#pragma once

#include "bridge/arguments.h"
#include "bridge/outcome.h"
#include "session/session_state.h"

#include <boost/asio/awaitable.hpp>

#include <span>
#include <string_view>
#include <vector>

namespace kelvane_viewer_lib::bridge {

struct ArgumentSpec {
  std::string_view key;  // as the page sends it, lower camel case
  ArgumentType type;
};

// Runs a command with its arguments, read in the order of its ArgumentSpecs.
using Invoke = boost::asio::awaitable<Outcome> (*)(session::SessionState state,
                                                   std::vector<ArgumentValue> arguments);

struct CommandSpec {
  std::string_view name;
  std::span<const ArgumentSpec> arguments;  // every one required
  Invoke invoke;
  // Calls of this command reach the session in the order they were made, so that several of them
  // waiting at once are answered in that order (get_frame: the page keeps more than one waiting).
  bool in_call_order = false;
};

// The commands the page can call.
std::span<const CommandSpec> catalogue();

// Shortest and longest command names: a name outside these bounds matches none.
inline constexpr std::size_t shortest_command_name = 5;  // "login"
inline constexpr std::size_t longest_command_name = 22;  // "report_decoder_backlog"

// The command of exactly this name (case-sensitive, whole name), or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace kelvane_viewer_lib::bridge
