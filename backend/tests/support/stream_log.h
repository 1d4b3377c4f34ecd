#pragma once

#include "support/collecting_sink.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane_viewer_lib::test_support {

// Every line the stream commands and their reader tasks log ("kelvane_viewer_lib::commands::
// stream"), collected from the first use to the end of the process; safe while reader tasks log
// from runtime threads. Tests tell their lines apart with clear() and the texts they wait for.
class StreamLog {
 public:
  using Line = LoggedLine;

  static StreamLog& instance();

  std::vector<Line> lines() const;
  std::vector<std::string> messages() const;
  std::size_t count(std::string_view message) const;
  std::size_t count_starting_with(std::string_view prefix) const;
  // Blocks until `message` has been logged `times` times in all, or `limit` passed.
  bool wait_for(std::string_view message, std::size_t times = 1,
                std::chrono::seconds limit = std::chrono::seconds(20)) const;
  // Blocks until every reader task started since the last clear() has logged its end (one
  // "E2E: Sent public key…" line starts a reader), or `limit` passed; whether they have.
  bool wait_for_readers_to_end(std::chrono::seconds limit = std::chrono::seconds(20)) const;
  void clear();

 private:
  StreamLog();
  CollectingSink* sink_;
};

}  // namespace kelvane_viewer_lib::test_support
