#include "support/stream_log.h"

#include "log/log.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace kelvane_viewer_lib::test_support {

class StreamLog::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Line> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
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
  std::vector<Line> lines_;
  std::condition_variable_any changed_;
};

StreamLog::StreamLog() {
  auto sink = std::make_shared<Sink>();
  sink_ = sink.get();
  auto& logger = log::target("kelvane_viewer_lib::commands::stream");
  logger.set_level(spdlog::level::info);
  // Added once, before any stream runs, and never removed: the sink list is not thread-safe.
  logger.sinks().push_back(std::move(sink));
}

StreamLog& StreamLog::instance() {
  static auto* log = new StreamLog();  // outlives reader tasks still running at exit
  return *log;
}

std::vector<StreamLog::Line> StreamLog::lines() const { return sink_->lines(); }

std::vector<std::string> StreamLog::messages() const {
  std::vector<std::string> out;
  for (auto& line : lines()) out.push_back(line.message);
  return out;
}

std::size_t StreamLog::count(std::string_view message) const {
  std::size_t n = 0;
  for (const auto& line : lines()) n += line.message == message;
  return n;
}

std::size_t StreamLog::count_starting_with(std::string_view prefix) const {
  std::size_t n = 0;
  for (const auto& line : lines()) n += line.message.starts_with(prefix);
  return n;
}

bool StreamLog::wait_for(std::string_view message, std::size_t times,
                         std::chrono::seconds limit) const {
  return sink_->wait(
      [&](const std::vector<Line>& lines) {
        std::size_t n = 0;
        for (const auto& line : lines) n += line.message == message;
        return n >= times;
      },
      limit);
}

bool StreamLog::wait_for_readers_to_end(std::chrono::seconds limit) const {
  return sink_->wait(
      [](const std::vector<Line>& lines) {
        std::size_t started = 0, ended = 0;
        for (const auto& line : lines) {
          started += line.message == "E2E: Sent public key to agent (32 bytes)";
          ended += line.message == "Stream reader task ended";
        }
        return ended >= started;
      },
      limit);
}

void StreamLog::clear() { sink_->clear(); }

}  // namespace kelvane_viewer_lib::test_support
