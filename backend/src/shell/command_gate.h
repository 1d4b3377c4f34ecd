#pragma once

#include "bridge/dispatch.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace kelvane_viewer_lib::shell {

// The page holds no permission for the shell's own operations or the plugin's: any name starting
// with "plugin:", or with one of the shell's namespaces "window|", "webview|", "event|", "app|",
// "menu|", "tray|", "path|", "image|", "resources|".
bool is_shell_operation(std::string_view name);

// "Command {} not allowed by ACL"
std::string not_allowed_text(std::string_view name);

// One call from the page, on the window's thread: refused shell operations and unknown names are
// answered at once; the application's commands go to the dispatcher, which answers from a worker.
void route_command(const bridge::Dispatcher& dispatcher, std::string_view name, nlohmann::json args,
                   const bridge::Responder& respond);

}  // namespace kelvane_viewer_lib::shell
