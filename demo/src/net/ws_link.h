#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvane_demo::net {

using Bytes = std::vector<std::uint8_t>;

struct WsMessage {
  Bytes data;
  bool text = false;
};

enum class CloseMode {
  kCloseFrame,  // send what is queued, then a close frame without status code
  kReset,       // abort the TCP connection at once (RST), nothing more is sent
};

// One open WebSocket connection, either side, plain or TLS. Outgoing messages go through a
// queue written by one writer task, so any number of producers may send; one reader calls
// receive(). Not thread-safe: every call happens on the connection's executor.
class WsLink {
 public:
  virtual ~WsLink() = default;

  // Queues a message; never waits.
  virtual void post(WsMessage message) = 0;
  // Queues a message, then waits while more than the high-water mark is queued, so a producer
  // that outruns a slow peer is held back.
  virtual boost::asio::awaitable<void> send(WsMessage message) = 0;
  // Waits until no more than `bytes` are queued (or the connection is gone), so a producer of
  // bulk data keeps the queue short and what others post waits behind little of it.
  virtual boost::asio::awaitable<void> wait_until_queued_at_most(std::size_t bytes) = 0;
  // The next message; nothing once the peer closed, the connection failed or close() was called.
  virtual boost::asio::awaitable<std::optional<WsMessage>> receive() = 0;
  virtual void close(CloseMode mode) = 0;
  // For the test control: hold reads (nothing more is taken from the socket: the peer's writes
  // stall once the buffers fill, its pings go unanswered) and/or writes (whatever we send waits,
  // pongs included); both false lifts them. False where the link cannot (TLS connections).
  virtual bool hold(bool reads, bool writes) = 0;

  virtual bool is_open() const = 0;
  virtual std::size_t queued_bytes() const = 0;
  // Why receive() ended: "closed" for a close frame, otherwise the transport's description.
  virtual std::string end_reason() const = 0;
  virtual boost::asio::any_io_executor executor() const = 0;
};

}  // namespace kelvane_demo::net
