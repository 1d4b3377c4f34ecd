#include "log/log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>

namespace kelvane_viewer_lib::log {

spdlog::logger& target(std::string_view module_path) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::string name(module_path);
  if (auto existing = spdlog::get(name)) return *existing;
  auto logger = std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::stdout_sink_mt>());
  spdlog::register_logger(logger);
  return *logger;
}

}  // namespace kelvane_viewer_lib::log
