/*
 * Attaches a collecting sink to a log target's logger for the lifetime of the capture.
 */
#include "support/log_capture.h"

#include "log/log.h"

#include <spdlog/logger.h>

#include <algorithm>

namespace kelvane_viewer_lib::testing {

LogCapture::LogCapture(std::string_view target)
    : logger_(log::target(target)), sink_(std::make_shared<test_support::CollectingSink>()) {
  logger_.sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  auto& sinks = logger_.sinks();
  // Compares pointers, so only this capture's sink goes and other captures on the target stay.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<LogCapture::Line> LogCapture::lines() const { return sink_->lines(); }

void LogCapture::clear() { sink_->clear(); }

}  // namespace kelvane_viewer_lib::testing
