#pragma once

#include "net/http_client.h"

#include <string>
#include <string_view>
#include <variant>

namespace kelvane_viewer_lib::net::http {

// Where one request goes, taken apart from an absolute http or https URL.
struct Target {
  bool tls = false;
  std::string host;            // for resolving, SNI and certificate checks; IPv6 without brackets
  bool host_is_ip = false;     // no SNI for addresses; the certificate is matched as an address
  std::string port;            // always set, "80"/"443" when the URL names none
  std::string host_header;     // host, with ":port" only when it is not the scheme's default
  std::string path_and_query;  // the request target, at least "/"
  std::string url;             // scheme and host in lower case, default port dropped, no fragment
};

// A `builder` failure (carrying the URL once it parsed) when `url` is not an absolute http or
// https URL with a host.
std::variant<Target, Failure> parse_target(std::string_view url);

// The target a redirect's Location points to, resolved against the URL that answered; nothing
// when it cannot be resolved or is not http/https (the redirect is then not followed).
std::optional<Target> resolve_location(const Target& base, std::string_view location);

}  // namespace kelvane_viewer_lib::net::http
