/*
 * Builds the viewer's WebSocket address together with a twin that can be logged.
 */
#include "commands/stream_address.h"

namespace kelvane_viewer_lib::commands::stream {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement is not scanned again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

StreamAddress stream_address(std::string_view server_url, std::string_view session_id,
                             std::string_view token) {
  std::string base = replace_all(std::string(server_url), "http://", "ws://");
  base = replace_all(std::move(base), "https://", "wss://");
  base += "/ws/viewer?session_id=";
  base += session_id;
  base += "&token=";
  // Both strings are made before the token is appended, and only `url` receives it.
  StreamAddress address{base, base + "<redacted>"};
  address.url += token;
  return address;
}

}  // namespace kelvane_viewer_lib::commands::stream
