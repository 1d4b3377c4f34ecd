#include "shell/glib_log.h"

#include "log/fields.h"
#include "log/log.h"

#include <glib.h>

#include <string_view>

namespace kelvane_viewer_lib::shell {
namespace {

spdlog::level::level_enum our_level(GLogLevelFlags level) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return spdlog::level::err;
  if (level & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
  if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return spdlog::level::info;
  return spdlog::level::debug;
}

std::string_view field_text(const GLogField& field) {
  const auto* text = static_cast<const char*>(field.value);
  if (text == nullptr) return {};
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

// Called on whichever thread logged; our logger is safe to use from any of them.
GLogWriterOutput write_glib_message(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  static spdlog::logger& logger = log::target("kelvane_viewer_lib::shell::glib");
  const auto ours = our_level(level);
  if (!logger.should_log(ours)) return G_LOG_WRITER_HANDLED;

  std::string_view message;
  const GLogField* domain = nullptr;  // absent for messages logged without a domain
  for (gsize index = 0; index < count; ++index) {
    const std::string_view key = fields[index].key;
    if (key == "MESSAGE") message = field_text(fields[index]);
    else if (key == "GLIB_DOMAIN") domain = &fields[index];
  }
  // GLib aborts after a fatal message returns from here; the sink has written and flushed it.
  if (domain) logger.log(ours, log::event(message, {log::field("domain", field_text(*domain))}));
  else logger.log(ours, log::event(message, {}));
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_logs() { g_log_set_writer_func(write_glib_message, nullptr, nullptr); }

}  // namespace kelvane_viewer_lib::shell
