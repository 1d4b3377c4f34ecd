/*
 * Turns the argument list into a CommandLine in one pass from left to right, and holds the usage
 * and version texts. The pass stops at the first argument it cannot use and puts the reason in
 * `error`. Fields set before that point keep their values, so `error` has to be looked at as well
 * as the flags.
 */
#include "command_line.h"

#include "version.h"

#include <charconv>
#include <optional>

namespace kelvane_viewer_lib {
namespace {

std::optional<std::uint16_t> parse_port(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is not a digit, so the `end` test refuses "80x";
  // an empty text or "-1" gives an error code. "70000" fits in `unsigned` and is caught by the
  // range test, which must come before the narrowing cast: that would turn it into 4464.
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine line;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const auto& argument = arguments[index];
    if (argument == "--dev-bridge-port" || argument == "--dev-origin") {
      if (index + 1 == arguments.size()) {
        line.error = "`" + argument + "` needs a value";
        return line;
      }
      // Steps over the value so that the loop does not read it as an option. The value is taken
      // whatever it looks like: in "--dev-origin --headless" the second word becomes an origin.
      // `argument` still refers to the option itself.
      const auto& value = arguments[++index];
      if (argument == "--dev-origin") {
        line.dev_origins.push_back(value);
        continue;
      }
      const auto port = parse_port(value);
      if (!port) {
        line.error = "`--dev-bridge-port` needs a port number from 0 to 65535, not `" + value + "`";
        return line;
      }
      // A repeated port option replaces the earlier port, whereas repeated origins add up. Neither
      // option sets `dev_bridge`.
      line.dev_bridge_port = *port;
    } else if (argument == "--dev-bridge") {
      line.dev_bridge = true;
    } else if (argument == "--headless") {
      line.headless = true;
    } else if (argument == "--automation") {
      line.automation = true;
    } else if (argument == "--help" || argument == "-h") {
      line.help = true;
    } else if (argument == "--version") {
      line.version = true;
    } else {
      line.error = "unknown argument `" + argument + "`";
      return line;
    }
  }
  // Combinations are not checked here: "--headless --automation" returns with both flags set and
  // no error.
  return line;
}

const char* usage_text() {
  return "usage: kelvane-viewer [--headless | --automation] [--dev-bridge [--dev-bridge-port N] [--dev-origin ORIGIN]...]\n"
         "       kelvane-viewer --help | --version\n"
         "  (no option)   open the viewer's window\n"
         "  --headless    no window: read one JSON call per line on standard input,\n"
         "                {\"id\":1,\"cmd\":\"login\",\"args\":{...}}, and answer each on standard\n"
         "                output as {\"id\":1,\"ok\":<result>} or {\"id\":1,\"error\":\"<text>\"}\n"
         "  --automation  open the window so that a WebDriver can drive it\n"
         "  --dev-bridge  also serve the page's calls over a WebSocket on 127.0.0.1 for a page\n"
         "                in a normal browser; prints \"dev bridge: ws://127.0.0.1:PORT/?token=...\"\n"
         "                on standard error. --dev-bridge-port N picks the port (default: any free\n"
         "                port); each --dev-origin ORIGIN allows a page origin (default:\n"
         "                http://localhost:5173 and http://127.0.0.1:5173, Vite's dev server)\n"
         "  --help, -h    show this text and exit\n"
         "  --version     show the version and exit\n"
         "environment: KELVANE_LOG (log filter, e.g. debug or kelvane_viewer_lib::session=trace),\n"
         "             NO_COLOR (set non-empty for log lines without colours)\n";
}

std::string version_line() { return std::string("kelvane-viewer ") + version(); }

}  // namespace kelvane_viewer_lib
