#include "net/websocket_url.h"

#include <boost/url/grammar/parse.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/ipv4_address_rule.hpp>
#include <boost/url/url_view.hpp>

#include <fmt/format.h>

namespace kelvane_viewer_lib::net::websocket {

namespace urls = boost::urls;

std::variant<Endpoint, InvalidUrl> parse_websocket_url(const std::string& url) {
  auto parsed = urls::parse_uri(url);
  if (!parsed) return InvalidUrl{fmt::format("invalid URL: {}", parsed.error().message())};
  const urls::url_view& view = *parsed;

  Endpoint endpoint;
  switch (view.scheme_id()) {
    case urls::scheme::ws: endpoint.tls = false; break;
    case urls::scheme::wss: endpoint.tls = true; break;
    default: return InvalidUrl{fmt::format("unsupported URL scheme \"{}\"", view.scheme())};
  }
  if (!view.has_authority() || view.encoded_host().empty()) {
    return InvalidUrl{"invalid URL: no host"};
  }
  // After a host the path is empty or starts with "/". Boost.URL 1.81 ends an IPv4 host, an IPv6
  // literal or a port at the first character that does not fit and takes the rest as the path:
  // "ws://1.2.3.4.nip.io:8080/" would connect to 1.2.3.4 on port 80.
  if (!view.encoded_path().empty() && view.encoded_path().front() != '/') {
    return InvalidUrl{"invalid URL: unexpected text after the host or port"};
  }

  endpoint.host = view.host_address();
  // "%31%32%37.0.0.1" is the address 127.0.0.1 written with escapes: no server name is sent for
  // it and the certificate is checked against it as an address.
  const bool written_as_name = view.host_type() == urls::host_type::name;
  const bool escaped_address =
      written_as_name && urls::grammar::parse(endpoint.host, urls::ipv4_address_rule).has_value();
  endpoint.host_is_name = written_as_name && !escaped_address;
  endpoint.port = view.has_port() && !view.port().empty() ? std::string(view.port())
                  : endpoint.tls                          ? "443"
                                                          : "80";
  endpoint.host_header = escaped_address ? endpoint.host : std::string(view.encoded_host());
  if (view.has_port() && !view.port().empty()) {
    endpoint.host_header += ':';
    endpoint.host_header += view.port();
  }
  endpoint.request_target = view.encoded_path().empty() ? "/" : std::string(view.encoded_path());
  if (view.has_query()) {
    endpoint.request_target += '?';
    endpoint.request_target += view.encoded_query();
  }
  return endpoint;
}

}  // namespace kelvane_viewer_lib::net::websocket
