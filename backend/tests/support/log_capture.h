#pragma once

#include "support/collecting_sink.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
}

namespace kelvane_viewer_lib::testing {

// Collects what one log target writes while the capture lives (the target's own sinks keep
// writing too). Not for targets logged from other threads during the capture.
class LogCapture {
 public:
  using Line = test_support::LoggedLine;

  explicit LogCapture(std::string_view target);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const;
  void clear();

 private:
  spdlog::logger& logger_;
  std::shared_ptr<test_support::CollectingSink> sink_;
};

}  // namespace kelvane_viewer_lib::testing
