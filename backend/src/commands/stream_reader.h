#pragma once

#include "net/websocket_client.h"
#include "session/session_state.h"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace kelvane_viewer_lib::commands::stream {

// The stream reader task of one connection: completes the key exchange when the agent's key
// arrives, opens every envelope, keeps clipboard text and statistics in the session state and
// queues everything else for get_frame. Runs until the server closes the connection, it fails or
// it ends; then lets go of the connection, empties the `sender` slot and closes the frame queue
// if they are still `connection`'s own (what is queued can still be fetched, then get_frame
// answers null). While a newer connection is current, whatever arrives here is dropped. Video
// messages that find this connection's own queue full are counted in `figures`.
boost::asio::awaitable<void> read_stream(session::SessionState state,
                                         net::websocket::Receiver receiver,
                                         session::ConnectionId connection,
                                         std::shared_ptr<session::ConnectionFigures> figures);

}  // namespace kelvane_viewer_lib::commands::stream
