#pragma once

#include <spdlog/logger.h>

#include <string_view>

namespace kelvane_viewer_lib::log {

// The logger of one target, the module path of the code that logs
// (e.g. "kelvane_viewer_lib::commands::stream"). Its level follows the filter directives that
// match the target or one of its parents. Cheap to call once and keep in a function-local static.
spdlog::logger& target(std::string_view module_path);

}  // namespace kelvane_viewer_lib::log
