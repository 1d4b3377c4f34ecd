#pragma once

#include "commands/outcome.h"
#include "session/session_state.h"

#include <boost/asio/awaitable.hpp>

namespace kelvane_viewer_lib::commands::channel_trust {

// The verification code both ends show ("0412 9930 1274 8856"), or null before keying.
boost::asio::awaitable<Outcome> get_verification_code(session::SessionState state);
// 2 when each direction has its own key, 1 when they share one (an agent that did not answer the
// version offer), null before keying and while the answer is awaited.
boost::asio::awaitable<Outcome> get_protocol_version(session::SessionState state);

}  // namespace kelvane_viewer_lib::commands::channel_trust
