#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane_viewer_lib {

// What the command line asks of this process.
struct CommandLine {
  bool headless = false;    // --headless: the command registry as JSON lines, no window
  bool automation = false;  // --automation: the window may be driven by a WebDriver
  bool help = false;        // --help
  bool version = false;     // --version
  // --dev-bridge: also serve the page's calls over a loopback WebSocket (see bridge/dev_bridge.h),
  // on --dev-bridge-port (0: any free port), for the page origins given by --dev-origin.
  bool dev_bridge = false;
  std::uint16_t dev_bridge_port = 0;
  std::vector<std::string> dev_origins;
  std::string error;        // the reason the command line cannot be used; empty when it can
};

// Reads the arguments after the program's name.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

// The usage text for --help and for a command line that cannot be used.
const char* usage_text();

// "kelvane-viewer 0.1.0", the line --version prints.
std::string version_line();

// Exit status for a command line that cannot be used (the usual one; 101 is for fatal start-up
// failures).
inline constexpr int kUsageExitStatus = 2;

}  // namespace kelvane_viewer_lib
