// Start-up of the window (steps after the logger): builder, plugin, managed state, command
// handler, the application context on its own thread, then the shell runs.
#include "shell/shell.h"

#include "assets/embedded_page.h"
#include "shell/app_context.h"
#include "shell/command_gate.h"
#include "shell/glib_log.h"
#include "shell/page_server.h"
#include "shell/startup_thread.h"
#include "shell/system_shell_plugin.h"
#include "shell/web_shell.h"
#include "shell/window_icon.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane_viewer_lib::shell {
namespace {

// std::_Exit runs no exit handlers or static destructors and need not flush stdio, so both streams
// are flushed by hand around the message.
[[noreturn]] void fatal(std::string_view message) {
  std::fflush(stdout);
  // A string_view need not end in NUL, so its length is passed as the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

// Collects what the window is built from, in the order start-up registers it.
class ShellBuilder {
 public:
  void plugin(Plugin plugin) { plugins_.push_back(std::move(plugin)); }

  void manage(session::SessionState state) {
    // The state can be set only once: a second call ends the process instead of replacing the
    // first state.
    if (state_) fatal("state for type SessionState is already being managed");
    state_ = std::move(state);
  }

  void invoke_handler(bridge::Dispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }

  // Needs invoke_handler() first, because it dereferences and moves out the dispatcher. The
  // plugins' scripts are moved out too, in the order of registration, so the builder is spent
  // afterwards. run_web_shell() returns only on failure, so whatever it returns is reported as
  // fatal.
  [[noreturn]] void run(AppContext context, bool automation) {
    WebShellHooks hooks;
    hooks.serve_page = [page = context.page](std::string_view path) { return serve_page_file(page, path); };
    hooks.on_command = [dispatcher = std::move(*dispatcher_)](std::string_view name, nlohmann::json args,
                                                              bridge::Responder reply) {
      route_command(dispatcher, name, std::move(args), reply);
    };
    for (auto& plugin : plugins_) hooks.page_scripts.push_back(std::move(plugin.page_script));
    const std::string error = run_web_shell(context, std::move(hooks), automation);
    fatal(fmt::format("error while running application: {}", error));
  }

 private:
  std::vector<Plugin> plugins_;
  std::optional<session::SessionState> state_;  // kept for the life of the process
  std::optional<bridge::Dispatcher> dispatcher_;
};

// The lambda fills a local through a reference, which works because run_on_startup_thread() joins
// the thread before it returns.
AppContext build_context_on_startup_thread() {
  std::optional<AppContext> context;
  const auto run = run_on_startup_thread("ctx-builder", kStartupStackSize, [&] {
    context = build_app_context(assets::embedded_page(), window_icon_rgba());
  });
  // Tested before the failure, which is also empty when no thread was created; past both checks
  // the body ran to its end, so the context is set.
  if (!run.created) fatal("unable to create thread with 8MiB stack");
  if (run.failure)
    fatal(fmt::format("the generated application context panicked during creation: {}", *run.failure));
  return std::move(*context);
}

}  // namespace

void route_platform_logs() { route_glib_logs(); }

// The state and the dispatcher are registered before run(), which never returns; the builder, and
// the state in it, therefore stay alive on this stack frame while the event loop runs.
void run_window(session::SessionState state, bridge::Dispatcher dispatcher, bool automation) {
  ShellBuilder builder;
  builder.plugin(system_shell_plugin());
  builder.manage(std::move(state));
  builder.invoke_handler(std::move(dispatcher));
  AppContext context = build_context_on_startup_thread();
  builder.run(std::move(context), automation);
}

}  // namespace kelvane_viewer_lib::shell
