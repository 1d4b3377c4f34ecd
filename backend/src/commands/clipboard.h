/*
 * Carries clipboard text both ways: page text is sealed and sent through the session, and received
 * text is taken from it, or null when there is none.
 */
#pragma once

#include "commands/outcome.h"
#include "session/session_state.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace kelvane_viewer_lib::commands::clipboard {

boost::asio::awaitable<Outcome> send_clipboard(session::SessionState state,
                                                       std::string text);
boost::asio::awaitable<Outcome> get_remote_clipboard(session::SessionState state);

}  // namespace kelvane_viewer_lib::commands::clipboard
