// The executable of a build without the window (KV_WITH_SHELL=OFF): only the headless bridge.
#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>

namespace kelvane_viewer_lib::shell {

void route_platform_logs() {}

void run_window(session::SessionState, bridge::Dispatcher, bool) {
  std::fputs("this build has no window; use --headless\n", stderr);
  std::exit(101);
}

}  // namespace kelvane_viewer_lib::shell
