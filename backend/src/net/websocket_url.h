#pragma once

#include <string>
#include <variant>

namespace kelvane_viewer_lib::net::websocket {

// Where a "ws://" or "wss://" URL points, split up for connecting.
struct Endpoint {
  bool tls = false;
  std::string host;            // name or address to resolve, IPv6 without brackets
  bool host_is_name = false;   // a DNS name (sent as SNI), not an IP literal
  std::string port;            // "80" / "443" unless the URL gives one
  std::string host_header;     // host as written (an address without escapes), with the port if given
  std::string request_target;  // path (at least "/") and query, as written
};

struct InvalidUrl {
  std::string description;  // never repeats the URL, whose query may hold a token
};

// Strict RFC 3986 parsing; the scheme (ws or wss, in any case) decides TLS and the default port.
std::variant<Endpoint, InvalidUrl> parse_websocket_url(const std::string& url);

}  // namespace kelvane_viewer_lib::net::websocket
