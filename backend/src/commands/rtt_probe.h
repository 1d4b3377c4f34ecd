#pragma once

#include "net/websocket_client.h"
#include "session/connection_figures.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Round-trip time to the server: the backend pings on the stream's WebSocket and times the pong.
// Each ping's payload carries a sequence number and its send time, so a pong is timed without
// remembering what went out, and pongs of other pings (keep-alive, unsolicited) are told apart.
namespace kelvane_viewer_lib::commands::stream {

inline constexpr std::chrono::seconds kRttPingInterval{2};

struct RttPing {
  std::uint64_t sequence = 0;
  std::int64_t sent_at_us = 0;  // steady clock
};

std::string build_rtt_ping(const RttPing& ping);
// Nothing for a payload that is not one of ours.
std::optional<RttPing> parse_rtt_ping(std::string_view payload);

// Records the round trip of each pong that answers one of our pings.
net::websocket::Receiver::PongHandler rtt_pong_handler(std::shared_ptr<session::ConnectionFigures> figures);

// Pings through `sender` at once and then every kRttPingInterval until the sending half is gone
// (stop_stream, a newer stream, or the server ended the connection) or a ping fails.
boost::asio::awaitable<void> ping_for_rtt(std::weak_ptr<net::websocket::Sender> sender);

}  // namespace kelvane_viewer_lib::commands::stream
