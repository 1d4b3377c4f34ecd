#include "lib.h"

#include "bridge/dev_bridge.h"
#include "bridge/dispatch.h"
#include "bridge/headless.h"
#include "command_line.h"
#include "log/log.h"
#include "picture/windowless_host.h"
#include "runtime/large_blocks.h"
#include "session/session_state.h"
#include "shell/process_arguments.h"
#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace kelvane_viewer_lib {

void run() {
  runtime::return_large_blocks_to_the_system();
  // Reading the command line logs nothing; it only says where the log lines go.
  const auto command_line = parse_command_line(shell::process_arguments());
  log::install(command_line.headless ? log::Output::standard_error : log::Output::standard_output);
  shell::route_platform_logs();

  if (command_line.help) {
    std::fputs(usage_text(), stdout);
    std::exit(0);
  }
  if (command_line.version) {
    std::puts(version_line().c_str());
    std::exit(0);
  }
  if (!command_line.error.empty()) {
    std::fprintf(stderr, "kelvane-viewer: %s\n%s", command_line.error.c_str(), usage_text());
    std::exit(kUsageExitStatus);
  }

  // The one session state of the process; the dispatcher and the window keep handles to it.
  session::SessionState state;
  bridge::Dispatcher dispatcher(state);

  // Without a window the picture path is chosen here; the window chooses its own before it loads
  // the page. Either way before the first command.
  if (command_line.headless) picture::choose_windowless_path();

  // Lives as long as the process: run_headless and the window never return while it serves.
  std::unique_ptr<bridge::DevBridge> dev_bridge;
  if (command_line.dev_bridge) {
    dev_bridge = bridge::start_dev_bridge(dispatcher, {command_line.dev_bridge_port, command_line.dev_origins});
  }

  if (command_line.headless) bridge::run_headless(dispatcher);
  shell::run_window(std::move(state), std::move(dispatcher), command_line.automation);
}

}  // namespace kelvane_viewer_lib
