#include "support/log_capture.h"

#include "log/log.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <mutex>

namespace kelvane_viewer_lib::testing {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Line> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    lines_.push_back({message.level, std::string(message.payload.begin(), message.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<Line> lines_;
};

LogCapture::LogCapture(std::string_view target)
    : logger_(log::target(target)), sink_(std::make_shared<Sink>()) {
  logger_.sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  auto& sinks = logger_.sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<LogCapture::Line> LogCapture::lines() const { return sink_->lines(); }

void LogCapture::clear() { sink_->clear(); }

}  // namespace kelvane_viewer_lib::testing
