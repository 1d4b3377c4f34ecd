#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// Strict readers for the server API's records. Each returns the record in the shape handed to the
// page (keys in their listed order, absent optional keys as null), or nothing when the body is not
// JSON, a required key is missing, or a value has the wrong type. Unknown keys are ignored.
namespace kelvane_viewer_lib::commands::records {

// {"token","user_id","username"}, all strings.
std::optional<nlohmann::ordered_json> parse_login_response(std::string_view body);
// An array of {"id","machine_name","os_info"?,"is_online","last_seen"?}; `is_online` a boolean,
// the optional two strings or null.
std::optional<nlohmann::ordered_json> parse_machine_list(std::string_view body);
// {"session_id"}, a string.
std::optional<nlohmann::ordered_json> parse_session_response(std::string_view body);

// The "error" string of an error body; nothing when the body is not JSON, not an object or has
// no string under "error".
std::optional<std::string> parse_error_message(std::string_view body);

}  // namespace kelvane_viewer_lib::commands::records
