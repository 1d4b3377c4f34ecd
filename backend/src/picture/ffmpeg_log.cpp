/*
 * Installs a process-wide FFmpeg log callback that formats messages of warning level or worse and
 * hands them to our logger.
 */
#include "picture/ffmpeg_log.h"

#include "log/log.h"

#include "picture/ffmpeg_library.h"

#include <cstdarg>
#include <mutex>
#include <string_view>

namespace kelvane_viewer_lib::picture {
namespace {

void forward(void* context, int level, const char* format, va_list arguments) {
  // FFmpeg's level numbers grow with verbosity, so a greater one is less severe.
  if (level > AV_LOG_WARNING) return;
  static spdlog::logger& logger = log::target("kelvane_viewer_lib::picture::ffmpeg");
  if (!logger.should_log(spdlog::level::debug)) return;
  char line[512];
  // Set afresh for each call, so every message is formatted as the start of a line and threads
  // share no prefix state.
  int print_prefix = 1;
  require_ffmpeg().av_log_format_line2(context, level, format, arguments, line, sizeof line, &print_prefix);
  std::string_view text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  logger.debug("FFmpeg: {}", text);
}

}  // namespace

void route_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] { require_ffmpeg().av_log_set_callback(forward); });
}

}  // namespace kelvane_viewer_lib::picture
