/*
 * Writes each event as one formatted line under the base sink's mutex, which configure() also
 * takes, so out_ and colour_ never change mid-line.
 */
#include "log/line_sink.h"

#include "log/line_format.h"

namespace kelvane_viewer_lib::log {

void LineSink::configure(std::FILE* out, bool colour) {
  std::lock_guard lock(mutex_);
  out_ = out;
  colour_ = colour;
}

void LineSink::sink_it_(const spdlog::details::log_msg& event) {
  const auto line = format_line(event, colour_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

void LineSink::flush_() { std::fflush(out_); }

}  // namespace kelvane_viewer_lib::log
