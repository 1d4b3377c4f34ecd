#pragma once

#include "net/websocket_client.h"
#include "session/session_state.h"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace kelvane_viewer_lib::commands::stream {

// The stream reader task of one connection: completes the key exchange when the agent's key
// arrives, opens every envelope, keeps clipboard text and statistics in the session state and
// queues everything else for get_frame. Runs until the server closes the connection, it fails or
// it ends; then empties the `sender` slot if it still holds `own_sender`, this connection's
// sending half, so that an older connection never takes a newer one's away. Video messages that
// find the queue full are counted in `figures`.
boost::asio::awaitable<void> read_stream(session::SessionState state,
                                         net::websocket::Receiver receiver,
                                         std::weak_ptr<session::StreamSender> own_sender,
                                         std::shared_ptr<session::ConnectionFigures> figures);

}  // namespace kelvane_viewer_lib::commands::stream
