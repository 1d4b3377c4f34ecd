#pragma once

#include <string>
#include <string_view>

namespace kelvane_viewer_lib::commands::stream {

struct StreamAddress {
  std::string url;          // what we connect to; carries the token
  std::string for_logging;  // the same address with the token's value left out
};

// serverUrl with every "http://" turned into "ws://", then every "https://" into "wss://"
// (exact, case-sensitive), followed by "/ws/viewer?session_id={}&token={}" with both values
// inserted as they are.
StreamAddress stream_address(std::string_view server_url, std::string_view session_id,
                             std::string_view token);

}  // namespace kelvane_viewer_lib::commands::stream
