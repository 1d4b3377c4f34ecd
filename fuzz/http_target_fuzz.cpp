// Takes arbitrary server addresses apart as the account commands' HTTP client does (input: the
// address, then a redirect's Location on the next line): the request target of an API call and
// where a redirect from it leads.
#include "net/http_target.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace kelvane_viewer_lib;
namespace http = net::http;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool is_port(std::string_view port) {
  return !port.empty() && port.size() <= 5 &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         std::stoul(std::string(port)) <= 65535;
}

bool is_plain_name(std::string_view host) {
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

// A target is complete, and its normalised URL names the very same target again (a host name
// written with escapes is kept decoded, so its URL need not read back).
void require_sound(const http::Target& target) {
  require(!target.host.empty() && is_port(target.port));
  require(target.path_and_query.starts_with("/"));
  require(target.url.starts_with(target.tls ? "https://" : "http://"));
  require(target.host_header.find(target.host) != std::string::npos);
  const auto again = http::parse_target(target.url);
  const auto* same = std::get_if<http::Target>(&again);
  if (target.host_is_ip || is_plain_name(target.host)) require(same != nullptr);
  if (same == nullptr) return;
  require(same->tls == target.tls && same->host == target.host && same->port == target.port &&
          same->host_is_ip == target.host_is_ip && same->host_header == target.host_header &&
          same->path_and_query == target.path_and_query && same->url == target.url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = input.find('\n');
  const auto server_url = input.substr(0, line_end);
  const auto location = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

  const auto parsed = http::parse_target(std::string(server_url) + "/api/machines");
  const auto* target = std::get_if<http::Target>(&parsed);
  if (target == nullptr) {
    require(std::get<http::Failure>(parsed).kind == http::FailureKind::builder);
    return 0;
  }
  require_sound(*target);
  // Appending the API path to a complete address keeps where the request goes; the path is the
  // end of the request target, never taken for part of the host or port.
  const auto alone = http::parse_target(server_url);
  const auto* server = std::get_if<http::Target>(&alone);
  if (server != nullptr && server_url.find_first_of("?#") == std::string_view::npos) {
    require(target->tls == server->tls && target->host == server->host &&
            target->port == server->port && target->host_header == server->host_header);
    require(target->path_and_query.ends_with("/api/machines"));
  }

  if (const auto next = http::resolve_location(*target, location)) require_sound(*next);
  return 0;
}
