#pragma once

// The platform's part of the shell: one window with a web view, the application's scheme, the
// page's message handler with reply, and the standard menu. GTK/WebKitGTK today
// (gtk_web_shell.cpp); a macOS sibling (WKWebView, WKURLSchemeHandler,
// WKScriptMessageHandlerWithReply) implements the same function.

#include "bridge/dispatch.h"
#include "shell/app_context.h"
#include "shell/page_server.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane_viewer_lib::shell {

// The name under which the page posts its calls: window.webkit.messageHandlers.kelvane.
inline constexpr const char* kMessageHandlerName = "kelvane";

struct WebShellHooks {
  // Answers a request for a path of the page; called on the window's thread.
  std::function<std::optional<PageResponse>(std::string_view path)> serve_page;
  // One call of the page ({cmd, args}); called on the window's thread. `reply` may be called from
  // any thread, exactly once.
  std::function<void(std::string_view name, nlohmann::json args, bridge::Responder reply)> on_command;
  // Scripts added to the top frame of every page at document start (the plugins' scripts).
  std::vector<std::string> page_scripts;
};

// Creates the window and its web view, loads the page's root address and runs the event loop.
// Closing the window ends the process at once, without running any backend code. Returns only
// when set-up fails, with the reason.
std::string run_web_shell(const AppContext& context, WebShellHooks hooks, bool automation);

}  // namespace kelvane_viewer_lib::shell
