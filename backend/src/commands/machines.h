/*
 * Commands that list the machines an account token gives access to and open a session on one of
 * them, each answering with JSON or an error text.
 */
#pragma once

#include "commands/outcome.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace kelvane_viewer_lib::commands::machines {

boost::asio::awaitable<Outcome> list_machines(std::string server_url, std::string token);
boost::asio::awaitable<Outcome> create_session(std::string server_url, std::string token,
                                                       std::string machine_id);

}  // namespace kelvane_viewer_lib::commands::machines
