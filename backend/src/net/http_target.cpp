#include "net/http_target.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cctype>

namespace kelvane_viewer_lib::net::http {

namespace urls = boost::urls;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// What a host name may hold without escapes. A name whose escapes decode to anything else
// ("a%23b" is "a#b") could not be written back into the URL, which redirects are resolved against,
// nor sent in the Host header.
bool is_plain_host_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("-._~!$&'()*+,;=").find(static_cast<char>(c)) !=
                                  std::string_view::npos;
  });
}

std::variant<Target, Failure> from_view(urls::url_view parsed) {
  const bool http = parsed.scheme_id() == urls::scheme::http;
  const bool https = parsed.scheme_id() == urls::scheme::https;
  // A URL of another scheme, or an http URL without a host, is shown as it was written.
  if (!(http || https) || !parsed.has_authority()) {
    return Failure{FailureKind::builder, std::string(parsed.buffer())};
  }

  // After a host the path is empty or starts with "/". Boost.URL 1.81 ends an IPv4 host, an IPv6
  // literal or a port at the first character that does not fit and takes the rest as the path:
  // "http://1.2.3.4.nip.io:8080/" would be sent to 1.2.3.4 on port 80.
  if (!parsed.encoded_path().empty() && parsed.encoded_path().front() != '/') {
    return Failure{FailureKind::builder, std::nullopt};
  }

  Target target;
  target.tls = https;
  const std::string scheme = https ? "https" : "http";
  std::string default_port = https ? "443" : "80";
  std::string port(parsed.port());
  // A port the URL grammar accepts but no socket can use: the address does not parse.
  if (port.size() > 5 || (!port.empty() && std::stoul(port) > 65535)) {
    return Failure{FailureKind::builder, std::nullopt};
  }
  if (!port.empty()) port = std::to_string(std::stoul(port));  // "0080" names port 80
  if (port == default_port) port.clear();

  std::string host_in_url;  // as written in the URL (brackets for IPv6)
  switch (parsed.host_type()) {
    case urls::host_type::name: {
      if (!is_plain_host_name(parsed.host_name())) return Failure{FailureKind::builder, std::nullopt};
      target.host = lower(parsed.host_name());
      host_in_url = target.host;
      // A name written with escapes is written back without them, and must then read as itself:
      // "%34.1.0.1" is the address 4.1.0.1 (checked against the certificate as an address, sent
      // without a server name), and "%34.1.0.1x" would read back as 4.1.0.1 with the rest taken
      // for the path, as "4.1.0.1x" written plainly does, so it does not parse either.
      const std::string written_back = "http://" + host_in_url + "/";
      const auto again = urls::parse_uri(written_back);
      if (!again || again->encoded_path() != "/") return Failure{FailureKind::builder, std::nullopt};
      if (again->host_type() == urls::host_type::ipv4) {
        target.host_is_ip = true;
      } else if (again->host_type() != urls::host_type::name || again->host_name() != target.host) {
        return Failure{FailureKind::builder, std::nullopt};
      }
      break;
    }
    case urls::host_type::ipv4:
      target.host = std::string(parsed.encoded_host_address());
      target.host_is_ip = true;
      host_in_url = target.host;
      break;
    case urls::host_type::ipv6:
      target.host = lower(parsed.encoded_host_address());
      target.host_is_ip = true;
      host_in_url = "[" + target.host + "]";
      break;
    default:
      break;
  }

  std::string path(parsed.encoded_path());
  if (path.empty()) path = "/";
  target.path_and_query = path;
  if (parsed.has_query()) target.path_and_query += "?" + std::string(parsed.encoded_query());

  target.url = scheme + "://" + host_in_url + (port.empty() ? "" : ":" + port) +
               target.path_and_query;
  if (target.host.empty()) return Failure{FailureKind::builder, target.url};

  target.port = port.empty() ? default_port : port;
  target.host_header = host_in_url + (port.empty() ? "" : ":" + port);
  return target;
}

}  // namespace

std::variant<Target, Failure> parse_target(std::string_view url) {
  auto parsed = urls::parse_uri(url);
  if (!parsed) return Failure{FailureKind::builder, std::nullopt};
  return from_view(*parsed);
}

std::optional<Target> resolve_location(const Target& base, std::string_view location) {
  auto base_view = urls::parse_uri(base.url);
  auto reference = urls::parse_uri_reference(location);
  if (!base_view || !reference) return std::nullopt;
  urls::url resolved;
  if (!urls::resolve(*base_view, *reference, resolved)) return std::nullopt;
  auto next = from_view(resolved);
  if (auto* target = std::get_if<Target>(&next)) return std::move(*target);
  return std::nullopt;
}

}  // namespace kelvane_viewer_lib::net::http
