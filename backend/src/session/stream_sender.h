#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kelvane_viewer_lib::session {

// The sending half of the viewer WebSocket. The connection's implementation lives in net/; tests
// may use their own. Calls are serialised by the sender slot's lock, never concurrent.
class StreamSender {
 public:
  virtual ~StreamSender() = default;

  // Writes one binary message and waits until it is written out. Returns the WebSocket client's
  // description of the failure, or nothing on success.
  virtual boost::asio::awaitable<std::optional<std::string>> send_binary(
      std::span<const std::uint8_t> bytes) = 0;

  // Sends a close frame with no status code and no reason and waits until it is written;
  // failures are ignored.
  virtual boost::asio::awaitable<void> send_close() = 0;
};

}  // namespace kelvane_viewer_lib::session
