#pragma once

namespace kelvane_viewer_lib {

// Starts the application: logger, shell, the one SessionState, the command handler, the
// application context, then the event loop. The command line is read from the process itself
// (--headless, --dev-bridge, --automation), so main() stays a single call.
void run();

}  // namespace kelvane_viewer_lib
