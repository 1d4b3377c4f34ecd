#pragma once

#include "bridge/dispatch.h"
#include "session/session_state.h"

namespace kelvane_viewer_lib::shell {

// Sends what the platform's libraries log through our logger (in a build with the window: GLib,
// GTK, WebKit; see glib_log.h); nothing to do without one. Call once, right after log::install().
void route_platform_logs();

// Opens the window "main" with the embedded page, hands each call of the page to `dispatcher`
// (answering "Command {} not found" itself when it is refused) and runs the event loop until the
// window is closed; then the process ends. `state` is kept for the life of the process.
// `automation` lets a WebDriver drive the window. A failure to set up the window, the web view or
// the page is fatal: the message goes to standard error and the process exits with status 101.
[[noreturn]] void run_window(session::SessionState state, bridge::Dispatcher dispatcher,
                             bool automation);

}  // namespace kelvane_viewer_lib::shell
