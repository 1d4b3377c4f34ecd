/*
 * Keeps one logger per target in a process-wide registry, with one sink shared by them all.
 * target() finds or creates a logger under the registry's mutex. install() switches the sink's
 * output, replaces the filter and sets the levels of existing loggers again, so references handed
 * out earlier stay valid and follow the new settings.
 */
#include "log/log.h"

#include "log/line_sink.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kelvane_viewer_lib::log {
namespace {

struct Registry {
  std::mutex mutex;
  Filter filter = Filter::default_filter();
  std::shared_ptr<LineSink> sink = std::make_shared<LineSink>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

// Leaked on purpose: worker threads may still log while static destructors run at exit.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

// The caller must hold registry.mutex. The reference stays valid after unlocking because the map
// owns the logger and no entry is erased.
spdlog::logger& target_locked(Registry& registry, std::string_view module_path) {
  if (auto found = registry.loggers.find(module_path); found != registry.loggers.end()) {
    return *found->second;
  }
  auto logger = std::make_shared<spdlog::logger>(std::string(module_path), registry.sink);
  logger->set_level(registry.filter.level_for(module_path));
  registry.loggers.emplace(std::string(module_path), logger);
  return *logger;
}

}  // namespace

spdlog::logger& target(std::string_view module_path) {
  auto& state = registry();
  std::lock_guard lock(state.mutex);
  return target_locked(state, module_path);
}

void install(const Settings& settings) {
  auto& state = registry();
  std::lock_guard lock(state.mutex);
  state.sink->configure(settings.out, settings.colour);
  state.filter = settings.filter;
  for (auto& [name, logger] : state.loggers) logger->set_level(state.filter.level_for(name));

  // Code that logs through spdlog's free functions lands here too, under the library's target.
  auto& fallback = target_locked(state, "kelvane_viewer_lib");
  // spdlog takes a shared_ptr, so the owner is looked up by name; target_locked() has just found
  // or inserted it.
  spdlog::set_default_logger(state.loggers.find(fallback.name())->second);
}

void install(Output output) {
  std::string report;
  auto filter = filter_from_environment(std::getenv("KELVANE_LOG"), report);
  if (!report.empty()) std::fprintf(stderr, "%s\n", report.c_str());
  const char* no_color = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset and leaves colours on.
  install(Settings{
      .out = output == Output::standard_error ? stderr : stdout,
      .colour = no_color == nullptr || *no_color == '\0',
      .filter = std::move(filter),
  });
}

}  // namespace kelvane_viewer_lib::log
