// Builds the viewer stream's address from arbitrary server addresses, session ids and tokens
// (input: the three separated by newlines) and splits it for connecting, as start_stream does.
#include "commands/stream_address.h"
#include "net/websocket_url.h"

#include <boost/url/error.hpp>
#include <boost/url/grammar/error.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

using namespace kelvane_viewer_lib;

// Names the broken property's line in the crash report (this clang has no std::source_location).
#define require(condition)                     \
  do {                                         \
    if (!(condition)) fail_property(__LINE__); \
  } while (false)

namespace {

void fail_property(int line) {
  std::fprintf(stderr, "stream_address_fuzz: the property on line %d does not hold\n", line);
  std::abort();
}

std::string_view next_part(std::string_view& rest) {
  const auto end = rest.find('\n');
  const auto part = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return part;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char expected, char actual) {
           return std::tolower(static_cast<unsigned char>(actual)) == expected;
         });
}

// The URL library's refusals: one fixed text per error code. (Comparing with a second parse of
// the same address does not work: Boost.URL 1.81 answers "[::.:9000" with "mismatch" the first
// time and "invalid" after that.)
const std::set<std::string>& url_library_messages() {
  static const auto messages = [] {
    std::set<std::string> all;
    for (int code = 1; code < 32; ++code) {
      all.insert(boost::system::error_code(static_cast<boost::urls::error>(code)).message());
      all.insert(
          boost::system::error_code(static_cast<boost::urls::grammar::error>(code)).message());
    }
    return all;
  }();
  return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const auto server_url = next_part(rest);
  const auto session_id = next_part(rest);
  const auto token = rest;

  const auto address = commands::stream::stream_address(server_url, session_id, token);

  // The logged form is the address up to the token's value, which it leaves out.
  constexpr std::string_view redacted = "<redacted>";
  require(address.for_logging.ends_with(redacted));
  const auto before_token =
      std::string_view(address.for_logging).substr(0, address.for_logging.size() - redacted.size());
  require(address.url.size() == before_token.size() + token.size());
  require(address.url.starts_with(before_token) && address.url.ends_with(token));
  require(before_token.ends_with("/ws/viewer?session_id=" + std::string(session_id) + "&token="));

  // An http(s) server address becomes a ws(s) address.
  if (server_url.starts_with("http://")) require(address.url.starts_with("ws://"));
  if (server_url.starts_with("https://")) require(address.url.starts_with("wss://"));

  const auto parsed = net::websocket::parse_websocket_url(address.url);
  if (const auto* endpoint = std::get_if<net::websocket::Endpoint>(&parsed)) {
    require(starts_with_ignoring_case(address.url, endpoint->tls ? "wss://" : "ws://"));
    require(!endpoint->host_header.empty() && endpoint->request_target.starts_with("/"));
    require(!endpoint->port.empty() && std::all_of(endpoint->port.begin(), endpoint->port.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; }));
  } else {
    // A refusal never repeats the address, whose query carries the token: it quotes at most the
    // scheme, and otherwise says only our own words or the URL library's message for its error
    // code. (Comparing with the token itself misfires when a short token happens to be a piece of
    // that wording, as "alid URL: mismat" is.)
    const auto& description = std::get<net::websocket::InvalidUrl>(parsed).description;
    constexpr std::string_view unsupported_scheme = "unsupported URL scheme \"";
    if (description.starts_with(unsupported_scheme)) {
      require(description.size() > unsupported_scheme.size() && description.ends_with('"'));
      const auto scheme = std::string_view(description)
                              .substr(unsupported_scheme.size(),
                                      description.size() - unsupported_scheme.size() - 1);
      require(address.url.starts_with(std::string(scheme) + ":"));
      require(scheme.find_first_of("/?&") == std::string_view::npos);
    } else {
      constexpr std::string_view prefix = "invalid URL: ";
      require(description.starts_with(prefix));
      const auto reason = description.substr(prefix.size());
      require(reason == "no host" || reason == "unexpected text after the host or port" ||
              url_library_messages().contains(reason));
    }
  }
  return 0;
}
