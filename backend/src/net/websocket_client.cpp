#include "net/websocket_client.h"

#include "net/system_trust.h"
#include "net/websocket_url.h"
#include "runtime/thread_pool.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <concepts>

namespace kelvane_viewer_lib::net::websocket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace ws = boost::beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
constexpr const char* kConnectionClosed = "the connection is closed";
constexpr const char* kWriteTimedOut = "the write did not finish within 10 seconds; the connection was closed";
static_assert(kWriteLimit == std::chrono::seconds(10) && kIdleLimit == std::chrono::seconds(10),
              "the failure texts name the limits");

// The connection both halves share. Every operation runs on the connection's strand; Beast allows
// one read, one write and one close to be in progress at a time.
class Connection {
 public:
  explicit Connection(asio::any_io_executor strand) : strand_(std::move(strand)) {}
  virtual ~Connection() = default;

  const asio::any_io_executor& strand() const { return strand_; }

  // Each of these must run on strand().
  virtual asio::awaitable<std::optional<std::string>> open(Endpoint endpoint) = 0;
  virtual asio::awaitable<std::optional<std::string>> write_binary(
      std::span<const std::uint8_t> bytes) = 0;
  virtual asio::awaitable<void> close() = 0;
  virtual asio::awaitable<Incoming> read() = 0;
  virtual asio::awaitable<std::optional<std::string>> ping(std::string payload) = 0;
  virtual void set_pong_handler(Receiver::PongHandler handler) = 0;

 private:
  asio::any_io_executor strand_;
};

namespace {

std::string describe_tls_failure(const error_code& ec, SSL* ssl) {
  const long verify_result = SSL_get_verify_result(ssl);
  if (verify_result == X509_V_OK) return ec.message();
  return fmt::format("{}: {}", ec.message(), X509_verify_cert_error_string(verify_result));
}

std::string describe_receive_failure(const error_code& ec) {
  if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
    return "the server closed the connection without a close frame";
  }
  if (ec == beast::error::timeout) return "nothing arrived from the server for 10 seconds";
  return ec.message();
}

// The system's trusted roots.
std::shared_ptr<ssl::context> make_tls_context() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  if (const auto error = trust_system_roots(*context)) throw boost::system::system_error(error);
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

template <typename NextLayer>
class BeastConnection final : public Connection {
  static constexpr bool kTls = !std::same_as<NextLayer, tcp::socket>;

 public:
  explicit BeastConnection(asio::any_io_executor strand)
    requires(!kTls)
      : Connection(strand), stream_(strand) {}
  BeastConnection(asio::any_io_executor strand, std::shared_ptr<ssl::context> tls_context)
    requires kTls
      : Connection(strand), tls_context_(std::move(tls_context)), stream_(strand, *tls_context_) {}

  asio::awaitable<std::optional<std::string>> open(Endpoint endpoint) override {
    tcp::resolver resolver(strand());
    auto [resolve_error, endpoints] =
        co_await resolver.async_resolve(endpoint.host, endpoint.port, kAsTuple);
    if (resolve_error) {
      co_return fmt::format("failed to resolve {}: {}", endpoint.host, resolve_error.message());
    }
    auto [connect_error, connected] =
        co_await asio::async_connect(beast::get_lowest_layer(stream_), endpoints, kAsTuple);
    if (connect_error) {
      co_return fmt::format("failed to connect to {}:{}: {}", endpoint.host, endpoint.port,
                            connect_error.message());
    }
    // Input messages are a few dozen bytes each; Nagle's algorithm would hold them back.
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream_).set_option(tcp::no_delay(true), ignored);
    if constexpr (kTls) {
      if (auto failure = co_await tls_handshake(endpoint)) co_return failure;
    }

    // No time limit on the opening handshake; the close handshake gets its own in close(). The
    // idle limit must be set before the handshake: Beast arms its timer when the stream opens.
    stream_.set_option(ws::stream_base::timeout{ws::stream_base::none(), kIdleLimit, true});
    stream_.read_message_max(kMaxMessageSize);
    ws::response_type response;
    auto [handshake_error] = co_await stream_.async_handshake(
        response, endpoint.host_header, endpoint.request_target, kAsTuple);
    if (handshake_error == ws::error::upgrade_declined) {
      co_return fmt::format("{} (HTTP {} {})", handshake_error.message(), response.result_int(),
                            std::string(response.reason()));
    }
    if (handshake_error) co_return handshake_error.message();

    stream_.binary(true);
    stream_.auto_fragment(false);  // each message leaves as one frame
    co_return std::nullopt;
  }

  asio::awaitable<std::optional<std::string>> write_binary(
      std::span<const std::uint8_t> bytes) override {
    if (!stream_.is_open()) co_return kConnectionClosed;
    // Both the timer's handler and this coroutine run on the strand; `written` tells the handler
    // that the write is over (and that `this` may be gone).
    auto written_out = std::make_shared<bool>(false);
    asio::steady_timer limit(strand(), kWriteLimit);
    limit.async_wait([this, written_out](const error_code& ec) {
      if (!ec && !*written_out) fail_stalled_write();
    });
    auto [error, written] =
        co_await stream_.async_write(asio::buffer(bytes.data(), bytes.size()), kAsTuple);
    *written_out = true;
    if (!error) co_return std::nullopt;
    if (write_timed_out_) co_return kWriteTimedOut;
    if (error == asio::error::operation_aborted && !stream_.is_open()) co_return kConnectionClosed;
    co_return error.message();
  }

  asio::awaitable<void> close() override {
    if (!stream_.is_open()) co_return;
    closing_ = true;
    stream_.set_option(ws::stream_base::timeout{kCloseHandshakeLimit, ws::stream_base::none(),
                                                false});
    // Writes the close frame, then lets a pending read (or, without one, this operation) take
    // the server's answering close frame before the connection is torn down.
    co_await stream_.async_close(ws::close_reason{}, kAsTuple);
  }

  asio::awaitable<std::optional<std::string>> ping(std::string payload) override {
    if (!stream_.is_open()) co_return kConnectionClosed;
    auto [error] = co_await stream_.async_ping(ws::ping_data(payload.data(), payload.size()), kAsTuple);
    if (error) co_return error.message();
    co_return std::nullopt;
  }

  void set_pong_handler(Receiver::PongHandler handler) override {
    stream_.control_callback([handler = std::move(handler)](ws::frame_type kind, beast::string_view payload) {
      if (kind == ws::frame_type::pong) handler(std::string_view(payload.data(), payload.size()));
    });
  }

  asio::awaitable<Incoming> read() override {
    if (finished_) co_return EndOfStream{};
    read_buffer_.clear();
    auto [error, size] = co_await stream_.async_read(read_buffer_, kAsTuple);
    if (!error) {
      const auto* data = static_cast<const std::uint8_t*>(read_buffer_.cdata().data());
      if (stream_.got_text()) co_return TextMessage{std::string(data, data + size)};
      co_return BinaryMessage{std::vector<std::uint8_t>(data, data + size)};
    }
    finished_ = true;
    if (error == ws::error::closed) {
      const auto& reason = stream_.reason();
      co_return CloseFrame{reason.code, std::string(reason.reason.data(), reason.reason.size())};
    }
    if (write_timed_out_) co_return ReceiveFailure{kWriteTimedOut};
    // Our own close handshake took the server's answer; nothing failed.
    if (error == asio::error::operation_aborted && closing_) co_return EndOfStream{};
    co_return ReceiveFailure{describe_receive_failure(error)};
  }

 private:
  // The peer stopped taking what we write: the connection is dropped, which ends the write (and
  // the pending read) at once.
  void fail_stalled_write() {
    write_timed_out_ = true;
    error_code ignored;
    beast::get_lowest_layer(stream_).close(ignored);
  }

  asio::awaitable<std::optional<std::string>> tls_handshake(const Endpoint& endpoint)
    requires kTls
  {
    auto& tls = stream_.next_layer();
    // SNI carries names only, never IP literals.
    if (endpoint.host_is_name && !SSL_set_tlsext_host_name(tls.native_handle(), endpoint.host.c_str())) {
      co_return "failed to set the TLS server name";
    }
    tls.set_verify_callback(
        [check = ssl::host_name_verification(endpoint.host),
         mismatch = endpoint.host_is_name ? X509_V_ERR_HOSTNAME_MISMATCH
                                          : X509_V_ERR_IP_ADDRESS_MISMATCH](
            bool preverified, ssl::verify_context& context) {
          const bool ok = check(preverified, context);
          // Let the failure say why: without this OpenSSL would report no reason at all.
          if (preverified && !ok) X509_STORE_CTX_set_error(context.native_handle(), mismatch);
          return ok;
        });
    auto [error] = co_await tls.async_handshake(ssl::stream_base::client, kAsTuple);
    if (error) co_return describe_tls_failure(error, tls.native_handle());
    co_return std::nullopt;
  }

  struct NoTlsContext {};
  [[no_unique_address]] std::conditional_t<kTls, std::shared_ptr<ssl::context>, NoTlsContext>
      tls_context_;  // must outlive stream_
  ws::stream<NextLayer> stream_;
  beast::flat_buffer read_buffer_;
  bool closing_ = false;   // our close frame went out
  bool write_timed_out_ = false;
  bool finished_ = false;  // the receiving side reported its last item
};

using PlainConnection = BeastConnection<tcp::socket>;
using TlsConnection = BeastConnection<ssl::stream<tcp::socket>>;

}  // namespace

Sender::Sender(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
Sender::~Sender() = default;

asio::awaitable<std::optional<std::string>> Sender::send_binary(
    std::span<const std::uint8_t> bytes) {
  auto lock = co_await write_lock_.lock();
  co_return co_await asio::co_spawn(connection_->strand(), connection_->write_binary(bytes),
                                    asio::use_awaitable);
}

asio::awaitable<void> Sender::send_close() {
  auto lock = co_await write_lock_.lock();
  co_await asio::co_spawn(connection_->strand(), connection_->close(), asio::use_awaitable);
}

asio::awaitable<std::optional<std::string>> Sender::send_ping(std::string payload) {
  // Not under write_lock_: the stream lets one ping run beside one write.
  co_return co_await asio::co_spawn(connection_->strand(), connection_->ping(std::move(payload)),
                                    asio::use_awaitable);
}

Receiver::Receiver(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
Receiver::Receiver(Receiver&&) noexcept = default;
Receiver& Receiver::operator=(Receiver&&) noexcept = default;
Receiver::~Receiver() = default;

asio::awaitable<Incoming> Receiver::next() {
  auto connection = connection_;  // alive for the whole wait even if this half is moved away
  co_return co_await asio::co_spawn(connection->strand(), connection->read(),
                                    asio::use_awaitable);
}

namespace {
// A coroutine function, not a lambda: its parameters live in its own frame.
asio::awaitable<void> install_pong_handler(std::shared_ptr<Connection> connection,
                                           Receiver::PongHandler handler) {
  connection->set_pong_handler(std::move(handler));
  co_return;
}
}  // namespace

asio::awaitable<void> Receiver::on_pong(PongHandler handler) {
  co_await asio::co_spawn(connection_->strand(), install_pong_handler(connection_, std::move(handler)),
                          asio::use_awaitable);
}

asio::awaitable<std::variant<ConnectFailure, Halves>> connect(std::string url) {
  auto parsed = parse_websocket_url(url);
  if (auto* invalid = std::get_if<InvalidUrl>(&parsed)) co_return ConnectFailure{invalid->description};
  auto& endpoint = std::get<Endpoint>(parsed);

  asio::any_io_executor strand = asio::make_strand(runtime::pool());
  std::shared_ptr<Connection> connection;
  if (endpoint.tls) {
    std::shared_ptr<ssl::context> tls_context;
    try {
      tls_context = make_tls_context();
    } catch (const boost::system::system_error& error) {
      co_return ConnectFailure{fmt::format("TLS setup failed: {}", error.code().message())};
    }
    connection = std::make_shared<TlsConnection>(strand, std::move(tls_context));
  } else {
    connection = std::make_shared<PlainConnection>(strand);
  }

  auto failure = co_await asio::co_spawn(strand, connection->open(std::move(endpoint)),
                                         asio::use_awaitable);
  if (failure) co_return ConnectFailure{std::move(*failure)};
  co_return Halves{std::make_shared<Sender>(connection), Receiver(connection)};
}

}  // namespace kelvane_viewer_lib::net::websocket
