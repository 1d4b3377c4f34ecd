#pragma once

#include "session/session_state.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelvane_viewer_lib::commands::stream {

// The viewer's side of the version negotiation: right after keying it offers version 2 (a key
// per direction and a replay check); an agent that speaks it answers and both switch, any other
// agent ignores the offer and the session stays on version 1 once the hold on sends runs out.

// The offer's plaintext: 0x20, version 2, flags 0, and the features the viewer takes part in
// (file transfer).
std::vector<std::uint8_t> version_offer();
// Sends the sealed offer, if keying made one.
boost::asio::awaitable<void> send_version_offer(session::SessionState& state,
                                                std::optional<session::Bytes> sealed_offer);

// A received 0x20 message: the agent's answer. Consumed here, never queued for the page.
// Only the cipher of connection `from` takes it. The features both ends take part in: those of
// an accepted version-2 answer that the offer carried too; 0 otherwise (an agent that does not
// know the features byte answers without it).
boost::asio::awaitable<std::uint8_t> handle_version_answer(session::SessionState& state,
                                                   session::ConnectionId from,
                                                   std::span<const std::uint8_t> plaintext);

}  // namespace kelvane_viewer_lib::commands::stream
