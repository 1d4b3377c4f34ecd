#pragma once

#include "bridge/outcome.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

// One call as the headless bridge's input lines and the development bridge's text messages carry
// it, {"id":…,"cmd":"…","args":{…}}, and the answer to it, {"id":…,"ok":…} or {"id":…,"error":"…"}.
namespace kelvane_viewer_lib::bridge {

// A call read from one line or message, or the text to reject it with.
struct Call {
  nlohmann::json id;  // null when the text has none
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();  // "args" may be left out
  std::string rejection;                           // empty when the text is a call
};

// `unit` names what the text came in ("line", "message") in the rejection of text that is not
// JSON: "invalid request: the line is not JSON".
Call parse_call(std::string_view text, std::string_view unit);

// The answer as one compact JSON text; ill-formed UTF-8 in the result is replaced, never thrown on.
std::string answer_text(const nlohmann::json& id, const Outcome& outcome);

}  // namespace kelvane_viewer_lib::bridge
