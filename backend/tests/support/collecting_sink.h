#pragma once

#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::test_support {

struct LoggedLine {
  spdlog::level::level_enum level;
  std::string message;
  bool operator==(const LoggedLine&) const = default;
};

// An spdlog sink that keeps every line it is given, for tests to read or wait for; safe to log
// into from any thread.
class CollectingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LoggedLine> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // Blocks until `satisfied(lines)` holds or `limit` passed; whether it holds.
  template <class Predicate>
  bool wait(Predicate satisfied, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return satisfied(lines_); });
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    lines_.push_back({message.level, std::string(message.payload.begin(), message.payload.end())});
    changed_.notify_all();
  }
  void flush_() override {}

 private:
  std::vector<LoggedLine> lines_;
  std::condition_variable_any changed_;
};

}  // namespace kelvane_viewer_lib::test_support
