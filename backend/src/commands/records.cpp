/*
 * Turns the text of a server's answer into an ordered JSON record, or into nothing at the first
 * value that does not fit. The record readers parse the body, check the kind of its top level,
 * then copy the wanted keys one by one into a fresh record. The order of those copy calls is
 * therefore the key order the caller gets. No state is kept between calls.
 */
#include "commands/records.h"

#include <initializer_list>
#include <string>

namespace kelvane_viewer_lib::commands::records {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::optional<json> parse(std::string_view body) {
  // With exceptions off, malformed text comes back as a discarded value instead of a throw. A body
  // of plain "null" is valid JSON and passes here; the callers' object or array check refuses it.
  json value = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Copies the required string keys in the given order; false when one is missing or not a string.
bool copy_required_strings(const json& object, std::initializer_list<const char*> keys,
                           ordered_json& out) {
  // On a false return `out` may already hold the earlier keys, so callers must drop the record.
  // `object` must already be known to be a JSON object.
  for (const char* key : keys) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return false;
    out[key] = found->get<std::string>();
  }
  return true;
}

// A missing key and null both read as null; anything but a string or null is refused.
bool copy_optional_string(const json& object, const char* key, ordered_json& out) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    out[key] = nullptr;
    return true;
  }
  if (!found->is_string()) return false;
  out[key] = found->get<std::string>();
  return true;
}

std::optional<ordered_json> read_machine(const json& element) {
  if (!element.is_object()) return std::nullopt;
  ordered_json machine = ordered_json::object();
  if (!copy_required_strings(element, {"id", "machine_name"}, machine)) return std::nullopt;
  if (!copy_optional_string(element, "os_info", machine)) return std::nullopt;
  auto online = element.find("is_online");
  // Unlike the optional strings, this key may not be missing or null, and 1 or "true" is refused
  // too.
  if (online == element.end() || !online->is_boolean()) return std::nullopt;
  machine["is_online"] = online->get<bool>();
  if (!copy_optional_string(element, "last_seen", machine)) return std::nullopt;
  return machine;
}

}  // namespace

std::optional<ordered_json> parse_login_response(std::string_view body) {
  auto value = parse(body);
  if (!value || !value->is_object()) return std::nullopt;
  ordered_json record = ordered_json::object();
  if (!copy_required_strings(*value, {"token", "user_id", "username"}, record)) return std::nullopt;
  return record;
}

std::optional<ordered_json> parse_machine_list(std::string_view body) {
  auto value = parse(body);
  if (!value || !value->is_array()) return std::nullopt;
  ordered_json list = ordered_json::array();
  for (const auto& element : *value) {
    auto machine = read_machine(element);
    // One bad element refuses the whole list, so a caller never gets a shortened one. An empty
    // array is still a success and gives an empty list.
    if (!machine) return std::nullopt;
    list.push_back(std::move(*machine));
  }
  return list;
}

std::optional<ordered_json> parse_session_response(std::string_view body) {
  auto value = parse(body);
  if (!value || !value->is_object()) return std::nullopt;
  ordered_json record = ordered_json::object();
  if (!copy_required_strings(*value, {"session_id"}, record)) return std::nullopt;
  return record;
}

std::optional<std::string> parse_error_message(std::string_view body) {
  auto value = parse(body);
  if (!value || !value->is_object()) return std::nullopt;
  auto error = value->find("error");
  if (error == value->end() || !error->is_string()) return std::nullopt;
  return error->get<std::string>();
}

}  // namespace kelvane_viewer_lib::commands::records
