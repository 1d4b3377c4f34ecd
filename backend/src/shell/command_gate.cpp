/*
 * Decides whether a call from the page is refused or handed to the dispatcher. The shell check
 * comes first, so a refused name never reaches the dispatcher, even if a command had that name.
 */
#include "shell/command_gate.h"

#include <fmt/format.h>

#include <array>

namespace kelvane_viewer_lib::shell {
namespace {

// The bar is part of the prefix: "window|close" matches, "window_close" does not.
constexpr std::array<std::string_view, 9> kShellNamespaces = {
    "window|", "webview|", "event|", "app|", "menu|", "tray|", "path|", "image|", "resources|"};

}  // namespace

bool is_shell_operation(std::string_view name) {
  if (name.starts_with("plugin:")) return true;
  for (auto prefix : kShellNamespaces)
    if (name.starts_with(prefix)) return true;
  return false;
}

std::string not_allowed_text(std::string_view name) {
  return fmt::format("Command {} not allowed by ACL", name);
}

void route_command(const bridge::Dispatcher& dispatcher, std::string_view name, nlohmann::json args,
                   const bridge::Responder& respond) {
  if (is_shell_operation(name)) {
    respond(bridge::Outcome::failure(not_allowed_text(name)));
    return;
  }
  // A false return means no command took the name, so the reply is made here.
  if (!dispatcher.dispatch(name, std::move(args), respond))
    respond(bridge::Outcome::failure(bridge::not_found_text(name)));
}

}  // namespace kelvane_viewer_lib::shell
