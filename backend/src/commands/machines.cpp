/*
 * Fetches the machine list and creates sessions through the server's HTTP API. Both commands take
 * the same path: the call yields either a transport failure or a response, an unsuccessful
 * response becomes an error text, and a successful one is parsed into the record that the page
 * receives.
 */
#include "commands/machines.h"

#include "commands/records.h"
#include "commands/server_api.h"

#include <fmt/format.h>

namespace kelvane_viewer_lib::commands::machines {

namespace http = net::http;

boost::asio::awaitable<Outcome> list_machines(std::string server_url, std::string token) {
  auto reply = co_await server_api::call("GET", fmt::format("{}/api/machines", server_url),
                                         std::move(token), std::nullopt);
  // A Failure means there is no response to read, so this test must come before the std::get
  // below, which would throw on the other alternative.
  if (auto* failure = std::get_if<http::Failure>(&reply)) {
    co_return Outcome::failure("Request failed: " + failure->description());
  }
  auto& response = std::get<http::Response>(reply);
  // A fixed text, whatever the server answered; create_session below reads the response for its
  // error text instead.
  if (!response.is_success()) co_return Outcome::failure("Failed to fetch machines");
  co_return co_await server_api::read_record(response, records::parse_machine_list);
}

boost::asio::awaitable<Outcome> create_session(std::string server_url, std::string token,
                                                       std::string machine_id) {
  nlohmann::json body = {{"machine_id", std::move(machine_id)}};
  auto reply = co_await server_api::call("POST", fmt::format("{}/api/sessions/create", server_url),
                                         std::move(token), std::move(body));
  if (auto* failure = std::get_if<http::Failure>(&reply)) {
    co_return Outcome::failure("Request failed: " + failure->description());
  }
  auto& response = std::get<http::Response>(reply);
  if (!response.is_success()) {
    co_return Outcome::failure(
        co_await server_api::error_text(response, "Failed to create session"));
  }
  co_return co_await server_api::read_record(response, records::parse_session_response);
}

}  // namespace kelvane_viewer_lib::commands::machines
