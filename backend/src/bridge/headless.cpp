#include "bridge/headless.h"

#include "bridge/call_message.h"
#include "commands/recording.h"
#include "log/fields.h"
#include "log/log.h"

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace kelvane_viewer_lib::bridge {
namespace {

using nlohmann::json;

spdlog::logger& logger() {
  static auto& instance = log::target("kelvane_viewer_lib::bridge::headless");
  return instance;
}

// Writes whole answer lines, one at a time, and counts the calls still waiting for theirs. Shared
// with every responder, so it outlives serve_json_lines when a call answers after the grace.
class AnswerWriter {
 public:
  explicit AnswerWriter(std::FILE* out) : out_(out) {}

  void started() {
    std::lock_guard lock(mutex_);
    ++pending_;
  }

  void answer(const json& id, const Outcome& outcome) { write(answer_text(id, outcome), true); }

  void reject(const json& id, const std::string& text) {
    write(answer_text(id, Outcome::failure(text)), false);
  }

  // True when nothing is pending any more, false when the time ran out first.
  bool wait_for_pending(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, grace, [this] { return pending_ == 0; });
  }

  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return pending_;
  }

 private:
  void write(std::string line, bool finishes_call) {
    line += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
    if (finishes_call && --pending_ == 0) idle_.notify_all();
  }

  std::FILE* out_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t pending_ = 0;
};

bool is_blank(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

}  // namespace

void serve_json_lines(const Dispatcher& dispatcher, std::istream& in, std::FILE* out,
                      HeadlessOptions options) {
  auto writer = std::make_shared<AnswerWriter>(out);
  logger().info("headless bridge ready: one JSON call per line on standard input");

  std::string line;
  while (std::getline(in, line)) {
    if (is_blank(line)) continue;
    auto request = parse_call(line, "line");
    if (!request.rejection.empty()) {
      writer->reject(request.id, request.rejection);
      continue;
    }
    writer->started();
    const bool taken = dispatcher.dispatch(
        request.cmd, std::move(request.args),
        [writer, id = request.id](Outcome outcome) { writer->answer(id, outcome); });
    if (!taken) writer->answer(request.id, Outcome::failure(not_found_text(request.cmd)));
  }

  if (!writer->wait_for_pending(options.grace)) {
    logger().warn(log::event("input ended; leaving calls unanswered",
                             {log::field("pending", writer->pending())}));
  }
}

void run_headless(const Dispatcher& dispatcher) {
  std::ios::sync_with_stdio(false);
  serve_json_lines(dispatcher, std::cin, stdout);
  // The input ended: a running recording is finished and playable before the process goes.
  commands::recording::finish_at_exit();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace kelvane_viewer_lib::bridge
