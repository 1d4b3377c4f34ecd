#pragma once

#include <string>
#include <vector>

namespace kelvane_viewer_lib::shell {

// The process's own arguments after its name, read from where the platform keeps them (Linux:
// /proc/self/cmdline), so that main() stays one call without arguments. A macOS build reads
// _NSGetArgv() in a sibling file instead.
std::vector<std::string> process_arguments();

}  // namespace kelvane_viewer_lib::shell
