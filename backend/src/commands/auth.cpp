/*
 * Sends the login and registration calls to the server as JSON POST requests and turns each reply
 * into an Outcome. Both sort the reply the same way: a Failure becomes "Connection failed: …", a
 * response without a success status becomes an error text, and only then does the call succeed.
 * They differ at the end, where login reads a record from the response and registration does not.
 */
#include "commands/auth.h"

#include "commands/records.h"
#include "commands/server_api.h"

#include <fmt/format.h>

namespace kelvane_viewer_lib::commands::auth {

namespace http = net::http;

boost::asio::awaitable<Outcome> login(std::string server_url, std::string username,
                                              std::string password) {
  nlohmann::json body = {{"username", std::move(username)}, {"password", std::move(password)}};
  // The path is appended to `server_url` as it stands, so a URL ending in "/" gives
  // "//api/auth/login".
  auto reply = co_await server_api::call("POST", fmt::format("{}/api/auth/login", server_url),
                                         std::nullopt, std::move(body));
  if (auto* failure = std::get_if<http::Failure>(&reply)) {
    co_return Outcome::failure("Connection failed: " + failure->description());
  }
  // A reference into `reply`, which lives in this coroutine's frame and so stays valid across the
  // awaits below.
  auto& response = std::get<http::Response>(reply);
  if (!response.is_success()) {
    co_return Outcome::failure(co_await server_api::error_text(response, "Login failed"));
  }
  co_return co_await server_api::read_record(response, records::parse_login_response);
}

boost::asio::awaitable<Outcome> register_account(std::string server_url,
                                                         std::string username, std::string email,
                                                         std::string password) {
  nlohmann::json body = {{"username", std::move(username)},
                         {"email", std::move(email)},
                         {"password", std::move(password)}};
  auto reply = co_await server_api::call("POST", fmt::format("{}/api/auth/register", server_url),
                                         std::nullopt, std::move(body));
  if (auto* failure = std::get_if<http::Failure>(&reply)) {
    co_return Outcome::failure("Connection failed: " + failure->description());
  }
  auto& response = std::get<http::Response>(reply);
  if (!response.is_success()) {
    co_return Outcome::failure(
        co_await server_api::error_text(response, "Registration failed"));
  }
  // Success needs nothing from the body, so it is not read.
  co_return Outcome::success();
}

}  // namespace kelvane_viewer_lib::commands::auth
