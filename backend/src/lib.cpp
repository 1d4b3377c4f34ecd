#include "lib.h"

#include "bridge/dispatch.h"
#include "bridge/headless.h"
#include "command_line.h"
#include "log/log.h"
#include "session/session_state.h"
#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kelvane_viewer_lib {

void run() {
  // Reading the command line logs nothing; it only says where the log lines go.
  const auto command_line = parse_command_line(own_arguments());
  log::install(command_line.headless ? log::Output::standard_error : log::Output::standard_output);

  if (command_line.help) {
    std::fputs(usage_text(), stdout);
    std::exit(0);
  }
  if (!command_line.error.empty()) {
    std::fprintf(stderr, "kelvane-viewer: %s\n%s", command_line.error.c_str(), usage_text());
    std::exit(101);
  }

  // The one session state of the process; the dispatcher and the window keep handles to it.
  session::SessionState state;
  bridge::Dispatcher dispatcher(state);

  // Further bridges (--dev-bridge) start here, beside the headless bridge or the window.
  if (command_line.headless) bridge::run_headless(dispatcher);
  shell::run_window(std::move(state), std::move(dispatcher), command_line.automation);
}

}  // namespace kelvane_viewer_lib
