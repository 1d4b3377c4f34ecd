#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <mutex>

namespace kelvane_viewer_lib::log {

// The one sink every logger shares: each event as one formatted line (see format_line), written
// and flushed at once so that lines of different threads never mix and none is lost at exit.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void configure(std::FILE* out, bool colour);

 protected:
  void sink_it_(const spdlog::details::log_msg& event) override;
  void flush_() override;

 private:
  std::FILE* out_ = stdout;
  bool colour_ = false;
};

}  // namespace kelvane_viewer_lib::log
