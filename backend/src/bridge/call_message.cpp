/*
 * Turns the text of one call into a Call, and an outcome into the text that answers it. parse_call
 * checks from the outside in and stops at the first problem, which it reports in `rejection`
 * instead of throwing.
 */
#include "bridge/call_message.h"

#include <fmt/format.h>

#include <utility>

namespace kelvane_viewer_lib::bridge {
namespace {

using nlohmann::json;

std::string compact(const auto& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

Call parse_call(std::string_view text, std::string_view unit) {
  Call call;
  // The last argument turns a syntax error into a discarded value instead of an exception.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    call.rejection = fmt::format("invalid request: the {} is not JSON", unit);
    return call;
  }
  if (!parsed.is_object()) {
    call.rejection = "invalid request: expected a JSON object with \"id\" and \"cmd\"";
    return call;
  }
  const auto id = parsed.find("id");
  const auto cmd = parsed.find("cmd");
  const auto args = parsed.find("args");
  // Stored before the remaining checks, so that a rejection for a bad "cmd" or "args" can still be
  // answered under the caller's id.
  if (id != parsed.end()) call.id = *id;
  if (id == parsed.end()) {
    call.rejection = "invalid request: missing \"id\"";
  } else if (cmd == parsed.end() || !cmd->is_string()) {
    call.rejection = "invalid request: \"cmd\" must be a command name (a JSON string)";
  } else if (args != parsed.end() && !args->is_object()) {
    call.rejection = "invalid request: \"args\" must be a JSON object";
  } else {
    call.cmd = cmd->get<std::string>();
    if (args != parsed.end()) call.args = std::move(*args);
  }
  return call;
}

std::string answer_text(const json& id, const Outcome& outcome) {
  return outcome.ok ? "{\"id\":" + compact(id) + ",\"ok\":" + compact(outcome.value) + "}"
                    : "{\"id\":" + compact(id) + ",\"error\":" + compact(json(outcome.error)) + "}";
}

}  // namespace kelvane_viewer_lib::bridge
