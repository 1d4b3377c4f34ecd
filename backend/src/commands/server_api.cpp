/*
 * Sends one JSON request and turns the answer into a record or an error text. A caller first
 * awaits call, then passes the response to read_record or error_text; both read the body, so each
 * response goes to one of them.
 */
#include "commands/server_api.h"

#include "commands/records.h"

#include <utility>

namespace kelvane_viewer_lib::commands::server_api {

namespace http = net::http;

boost::asio::awaitable<Reply> call(std::string method, std::string url,
                                   std::optional<std::string> token,
                                   std::optional<nlohmann::json> body) {
  http::Request request{std::move(method), std::move(url), {}, std::nullopt};
  if (token) request.headers.push_back({"Authorization", "Bearer " + *token});
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    // nlohmann::json keeps object keys sorted; invalid UTF-8 is replaced rather than thrown on.
    request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  co_return co_await http::send(std::move(request));
}

boost::asio::awaitable<std::string> error_text(http::Response& response, std::string fallback) {
  auto body = co_await response.read_body();
  // A failed read and a body without a usable message both fall through to the fallback, so the
  // caller always has a text to show.
  if (auto* text = std::get_if<std::string>(&body)) {
    if (auto message = records::parse_error_message(*text)) co_return std::move(*message);
  }
  co_return fallback;
}

boost::asio::awaitable<Outcome> read_record(http::Response& response, RecordParser parse) {
  auto body = co_await response.read_body();
  if (auto* failure = std::get_if<http::Failure>(&body)) {
    co_return Outcome::failure(failure->description());
  }
  auto record = parse(std::get<std::string>(body));
  // The body arrived but the parser refused it, which is reported as a decode failure, with the
  // same wording whichever key was wrong.
  if (!record) {
    co_return Outcome::failure(http::Failure{http::FailureKind::decode, {}}.description());
  }
  co_return Outcome::success(std::move(*record));
}

}  // namespace kelvane_viewer_lib::commands::server_api
