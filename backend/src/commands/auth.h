/*
 * Declares the account commands as coroutines that report both success and failure through an
 * Outcome.
 */
#pragma once

#include "commands/outcome.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace kelvane_viewer_lib::commands::auth {

// Calling it sends nothing until the result is awaited or spawned; the strings are taken by value
// so they last until then.
boost::asio::awaitable<Outcome> login(std::string server_url, std::string username,
                                              std::string password);
// `register` is a keyword; the command's name stays "register".
boost::asio::awaitable<Outcome> register_account(std::string server_url,
                                                         std::string username, std::string email,
                                                         std::string password);

}  // namespace kelvane_viewer_lib::commands::auth
