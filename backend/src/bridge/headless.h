#pragma once

#include "bridge/dispatch.h"

#include <chrono>
#include <cstdio>
#include <istream>

namespace kelvane_viewer_lib::bridge {

// The command registry without a window, as JSON lines. Each line read is one call
//   {"id":1,"cmd":"login","args":{"serverUrl":"…","username":"…","password":"…"}}
// ("args" may be left out when a command takes none) and gets one line back, in the order the
// calls finish, not the order they came in:
//   {"id":1,"ok":<result>}   or   {"id":1,"error":"<text>"}
// A line that is not a JSON object with "id" and a text "cmd" is answered with an "error" line
// (with its "id" when it has one, else null) and otherwise ignored; blank lines are skipped.
// At the end of the input, calls still running get up to `grace` to answer; then it returns.
struct HeadlessOptions {
  std::chrono::milliseconds grace{5000};
};
void serve_json_lines(const Dispatcher& dispatcher, std::istream& in, std::FILE* out,
                      HeadlessOptions options = {});

// `kelvane-viewer --headless`: serve_json_lines on standard input and output, then end the
// process with status 0 without running static destructors (worker threads may still be busy).
[[noreturn]] void run_headless(const Dispatcher& dispatcher);

}  // namespace kelvane_viewer_lib::bridge
