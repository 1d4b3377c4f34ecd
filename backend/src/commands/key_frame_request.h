#pragma once

#include "commands/outcome.h"
#include "protocol/key_frame_request.h"
#include "session/session_state.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace kelvane_viewer_lib::commands::stream {

// Asks the agent for a key frame on the current connection (`figures` are its own), under
// version 2 only and at most once per ConnectionFigures::kKeyFrameRequestInterval. With `from`,
// only while that connection is still the current one. `sent` when the request went out now;
// neither `sent` nor an error when it was not due: not keyed, not version 2 (also while the
// version answer is awaited), `from` no longer current, or a request went out less than the
// interval ago.
boost::asio::awaitable<session::VersionedSend> send_key_frame_request(
    session::SessionState& state, std::optional<session::ConnectionId> from,
    std::shared_ptr<session::ConnectionFigures> figures, protocol::KeyFrameReason reason);

// Sends such a request from a task of its own (for callers that must not wait: the stream reader,
// the picture decoder's thread). The limiter is looked at first, so a burst of losses does not
// spawn a task each.
void spawn_key_frame_request(session::SessionState state, session::ConnectionId from,
                             std::shared_ptr<session::ConnectionFigures> figures,
                             protocol::KeyFrameReason reason);

// The reasons the page may give, as their numbers 0..5.
inline constexpr const char* kKeyFrameReasonExpected = "a key-frame reason from 0 to 5";

// request_key_frame: true when a request went out now, false when none was sent (no stream and
// every case in which send_key_frame_request sends nothing); a failed send's error text.
boost::asio::awaitable<Outcome> request_key_frame(session::SessionState state,
                                                  std::uint8_t reason);

}  // namespace kelvane_viewer_lib::commands::stream
