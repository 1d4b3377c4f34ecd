#pragma once

#include "commands/outcome.h"
#include "net/http_client.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

// What the four account and machine commands share: one request to the server's JSON API on a
// client of its own, and the reading of its answer.
namespace kelvane_viewer_lib::commands::server_api {

using Reply = std::variant<net::http::Response, net::http::Failure>;
using RecordParser = std::optional<nlohmann::ordered_json> (*)(std::string_view);

// `body`, when given, is written compactly with its keys in alphabetical order and sent as
// "application/json"; `token`, when given, as "Authorization: Bearer {token}".
boost::asio::awaitable<Reply> call(std::string method, std::string url,
                                   std::optional<std::string> token,
                                   std::optional<nlohmann::json> body);

// The body's "error" string, or `fallback` when the body is unreadable, not JSON, not an object
// or has no string under "error".
boost::asio::awaitable<std::string> error_text(net::http::Response& response,
                                               std::string fallback);

// The body read as a record; the client's body or decoding description, unprefixed, otherwise.
boost::asio::awaitable<Outcome> read_record(net::http::Response& response,
                                                    RecordParser parse);

}  // namespace kelvane_viewer_lib::commands::server_api
