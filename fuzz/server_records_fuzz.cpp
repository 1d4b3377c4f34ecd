// Reads arbitrary response bodies the way the account and machine commands do: as a sign-in
// record, a machine list, a session record and an error body.
#include "commands/records.h"
#include "protocol/utf8.h"

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

using namespace kelvane_viewer_lib;
using nlohmann::ordered_json;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// The record's keys are exactly these, in this order.
void require_keys(const ordered_json& record, std::initializer_list<std::string_view> keys) {
  require(record.is_object() && record.size() == keys.size());
  auto key = keys.begin();
  for (const auto& item : record.items()) require(item.key() == *key++);
}

// What reaches the page must be writable as JSON and read back as the very same record.
void require_round_trip(const ordered_json& record,
                        std::optional<ordered_json> (*parse)(std::string_view)) {
  const std::string written = record.dump();
  const auto again = parse(written);
  require(again.has_value() && *again == record && again->dump() == written);
}

void require_string_or_null(const ordered_json& value) {
  require(value.is_string() || value.is_null());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  if (const auto login = commands::records::parse_login_response(body)) {
    require_keys(*login, {"token", "user_id", "username"});
    for (const auto& value : *login) require(value.is_string());
    require_round_trip(*login, commands::records::parse_login_response);
  }

  if (const auto machines = commands::records::parse_machine_list(body)) {
    require(machines->is_array());
    for (const auto& machine : *machines) {
      require_keys(machine, {"id", "machine_name", "os_info", "is_online", "last_seen"});
      require(machine["id"].is_string() && machine["machine_name"].is_string());
      require(machine["is_online"].is_boolean());
      require_string_or_null(machine["os_info"]);
      require_string_or_null(machine["last_seen"]);
    }
    require_round_trip(*machines, commands::records::parse_machine_list);
  }

  if (const auto session = commands::records::parse_session_response(body)) {
    require_keys(*session, {"session_id"});
    require((*session)["session_id"].is_string());
    require_round_trip(*session, commands::records::parse_session_response);
  }

  if (const auto message = commands::records::parse_error_message(body)) {
    // Shown to the user as it stands: it must be text, and survive being sent on as JSON.
    require(protocol::is_valid_utf8(*message));
    const auto again = commands::records::parse_error_message(ordered_json{{"error", *message}}.dump());
    require(again == message);
  }
  return 0;
}
