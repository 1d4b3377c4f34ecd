/*
 * Taps the stream commands' logger with a collecting sink and answers questions about the lines
 * gathered there. The first call of instance() attaches the sink; after that the counts work on
 * the list the sink returns, while the two waits hand it a condition to test. clear() empties what
 * all of them look at.
 */
#include "support/stream_log.h"

#include "log/log.h"

#include <spdlog/logger.h>

#include <memory>

namespace kelvane_viewer_lib::test_support {

StreamLog::StreamLog() {
  auto sink = std::make_shared<CollectingSink>();
  // The logger's sink list takes over ownership below, so this plain pointer is valid only while
  // the sink stays in that list.
  sink_ = sink.get();
  auto& logger = log::target("kelvane_viewer_lib::commands::stream");
  // Debug and trace lines are dropped before they reach the sink.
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
        // With no reader started, 0 >= 0 holds at once. An end line whose start was cleared away
        // does no harm either: 1 >= 0.
        return ended >= started;
      },
      limit);
}

void StreamLog::clear() { sink_->clear(); }

}  // namespace kelvane_viewer_lib::test_support
