#pragma once

#include "session/async_mutex.h"
#include "session/stream_sender.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// The viewer's WebSocket client: connects to a "ws://" or "wss://" URL and splits the connection
// into a sending half and a receiving half that separate tasks use at the same time. For "wss"
// the server's certificate is checked against the system's trust store (OpenSSL's default paths,
// so SSL_CERT_FILE / SSL_CERT_DIR apply) and must name the host. Pings are answered while a
// receive is pending. Opening has no time limit; an open connection is failed and closed when
// nothing at all arrives for kIdleLimit (keep-alive pings go out halfway, and their answers
// count), when one write takes longer than kWriteLimit, or when the close handshake takes longer
// than kCloseHandshakeLimit. The connection closes, without a close frame, once both halves are
// gone.
namespace kelvane_viewer_lib::net::websocket {

// The largest message we accept. Video access units of a high-resolution key frame reach a few
// MB; 16 MiB leaves room for that while keeping what a broken or hostile peer can make us buffer
// bounded. A larger message fails the connection.
inline constexpr std::size_t kMaxMessageSize = 16 * 1024 * 1024;

// How long our close frame may wait to be written and answered before the connection is
// dropped: close runs while the session's sender lock is held, so it must end even when the
// server never answers.
inline constexpr std::chrono::seconds kCloseHandshakeLimit{10};

// A connection on which nothing arrives for this long is dead: the server is gone, or a relay in
// between stopped passing anything on. A remote with a still screen does not trip it, since it
// still answers our pings.
inline constexpr std::chrono::seconds kIdleLimit{10};

// How long one message may take to be written out. A peer that stops reading would otherwise
// hold the session's sender lock, and with it every send, stop_stream and a new start_stream,
// for ever.
inline constexpr std::chrono::seconds kWriteLimit{10};

class Connection;  // the connection both halves share; private to the implementation

// What the receiving half hands out next.
struct BinaryMessage {
  std::vector<std::uint8_t> bytes;
};
struct TextMessage {
  std::string text;
};
struct CloseFrame {  // the server's close frame; the connection is then closed
  std::uint16_t code = 0;  // 0 when the frame carried no status code
  std::string reason;
};
struct ReceiveFailure {
  std::string description;
};
struct EndOfStream {};  // after a close frame or a failure, or once our own close completed
using Incoming = std::variant<BinaryMessage, TextMessage, CloseFrame, ReceiveFailure, EndOfStream>;

class Sender final : public session::StreamSender {
 public:
  explicit Sender(std::shared_ptr<Connection> connection);
  ~Sender() override;

  // One binary message, written out before this returns; otherwise a readable description.
  // After kWriteLimit the connection is failed and closed.
  boost::asio::awaitable<std::optional<std::string>> send_binary(
      std::span<const std::uint8_t> bytes) override;
  // A close frame without status code or reason. Completes when the server has answered it (or
  // the connection ended, or kCloseHandshakeLimit passed); failures are ignored.
  boost::asio::awaitable<void> send_close() override;
  // A ping with `payload` (at most 125 bytes). It may go out while a message is being written;
  // only one ping at a time. A description of the failure, or nothing once it is written.
  boost::asio::awaitable<std::optional<std::string>> send_ping(std::string payload);

 private:
  std::shared_ptr<Connection> connection_;
  session::AsyncMutex write_lock_;  // one write or close at a time, whoever calls
};

// Used by one task at a time.
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<Connection> connection);
  Receiver(Receiver&&) noexcept;
  Receiver& operator=(Receiver&&) noexcept;
  ~Receiver();

  boost::asio::awaitable<Incoming> next();

  // Called with the payload of every pong the server sends, while a next() is pending; set it
  // before the first next(). Runs on the connection's strand: it must not block.
  using PongHandler = std::function<void(std::string_view payload)>;
  boost::asio::awaitable<void> on_pong(PongHandler handler);

 private:
  std::shared_ptr<Connection> connection_;
};

struct Halves {
  std::shared_ptr<Sender> sender;
  Receiver receiver;
};
struct ConnectFailure {
  std::string description;  // never contains the URL (its query may hold a token)
};

// Resolves, connects (TLS for "wss"), runs the opening handshake without extra headers.
// (The failure comes first so that the result is default-constructible, as use_future needs.)
boost::asio::awaitable<std::variant<ConnectFailure, Halves>> connect(std::string url);

}  // namespace kelvane_viewer_lib::net::websocket
