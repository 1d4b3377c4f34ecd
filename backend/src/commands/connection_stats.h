#pragma once

#include "commands/outcome.h"
#include "session/session_state.h"

#include <boost/asio/awaitable.hpp>

namespace kelvane_viewer_lib::commands::stream {

// get_connection_stats: null without a stream, else
// {"rtt_ms": <round trip to the server in ms, one decimal, or null before the first pong>,
//  "video_dropped": <video messages the full frame queue dropped in this stream>,
//  "key_frame_requests": <key-frame requests sent to the agent in this stream>}.
boost::asio::awaitable<Outcome> get_connection_stats(session::SessionState state);

}  // namespace kelvane_viewer_lib::commands::stream
