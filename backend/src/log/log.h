#pragma once

#include "log/filter.h"

#include <spdlog/logger.h>

#include <cstdio>
#include <string_view>

namespace kelvane_viewer_lib::log {

// The logger of one target, the module path of the code that logs
// (e.g. "kelvane_viewer_lib::commands::stream"). Its level follows the filter directives that
// match the target or one of its parents. Cheap to call once and keep in a function-local static.
// Loggers made before install() follow the default filter until install() applies the real one.
spdlog::logger& target(std::string_view module_path);

enum class Output { standard_output, standard_error };

// Installs the process-wide logger: lines go to `output` (standard error in headless mode, where
// standard output carries the answers), levels follow KELVANE_LOG (a bad value is reported on
// standard error), colours unless NO_COLOR is set non-empty. Call it first thing in run().
void install(Output output);

// What install(Output) derives from the environment, given directly.
struct Settings {
  std::FILE* out = stdout;
  bool colour = false;
  Filter filter = Filter::default_filter();
};
void install(const Settings& settings);

}  // namespace kelvane_viewer_lib::log
