/*
 * Declares the page's commands for one remote session: start_stream connects and launches the
 * reader, and the others work on the same shared session state until stop_stream closes it.
 */
#pragma once

#include "commands/outcome.h"
#include "session/session_state.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::commands::stream {

boost::asio::awaitable<Outcome> start_stream(session::SessionState state,
                                                     std::string server_url, std::string token,
                                                     std::string session_id);
boost::asio::awaitable<Outcome> stop_stream(session::SessionState state);
boost::asio::awaitable<Outcome> send_input(session::SessionState state,
                                                   std::vector<std::uint8_t> event_data);
// Gives the next queued message as base64 text, or an empty success when there is none.
boost::asio::awaitable<Outcome> get_frame(session::SessionState state);
boost::asio::awaitable<Outcome> get_remote_stats(session::SessionState state);

}  // namespace kelvane_viewer_lib::commands::stream
