/*
 * Serves the commands to a page in a browser through a WebSocket on the loopback address. The
 * DevBridge constructor opens the port and starts accept_loop, which gives each socket its own
 * strand and an admit coroutine. admit reads the HTTP upgrade request and either answers 403 or
 * hands the stream to a Connection. That reads calls, passes them to the Dispatcher and queues
 * each answer for a single writer. The accept loop and the admit coroutines share ownership of the
 * Listener, so it can outlive the DevBridge.
 */
#include "bridge/dev_bridge.h"

#include "bridge/call_message.h"
#include "bridge/upgrade_check.h"
#include "log/fields.h"
#include "log/log.h"
#include "runtime/thread_pool.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <utility>

namespace kelvane_viewer_lib::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

// Errors come back as the first tuple element instead of being thrown, so each awaited operation
// below can test them.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// A peer that connects but does not send a complete request is dropped after this time.
constexpr auto upgrade_time_limit = std::chrono::seconds(10);
// A get_frame answer is about a megabyte of base64; calls from the page are far smaller.
constexpr std::size_t largest_call = 16 * 1024 * 1024;

spdlog::logger& logger() {
  static auto& instance = log::target("kelvane_viewer_lib::bridge::dev_bridge");
  return instance;
}

// 32 random bytes become 64 hex digits, which can stand in a URL query without escaping. There is
// no weaker fallback: a failed draw throws, and the bridge does not start.
std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    throw std::runtime_error("the development bridge could not draw a random token");
  }
  std::string hex;
  hex.reserve(2 * sizeof bytes);
  for (unsigned char byte : bytes) hex += fmt::format("{:02x}", byte);
  return hex;
}

// Why an upgrade request may not become a connection, or empty when it may.
std::string refusal(const http::request<http::string_body>& request, std::string_view token,
                    const std::vector<std::string>& origins) {
  return upgrade_refusal({.origin = request[http::field::origin],
                          .target = request.target(),
                          .is_upgrade = websocket::is_upgrade(request)},
                         token, origins);
}

using Executor = asio::strand<asio::thread_pool::executor_type>;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using TcpStream = beast::basic_stream<tcp, Executor>;

// One page connection. Everything runs on the connection's strand: one read loop, and one
// writer draining the queue of answers that responders post from any worker thread.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Must be owned by a shared_ptr, since the responders and the writer call shared_from_this.
  explicit Connection(TcpStream stream) : ws_(std::move(stream)) {}

  asio::awaitable<void> serve(http::request<http::string_body> upgrade, Dispatcher dispatcher) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // A longer message fails the read, which ends the connection.
    ws_.read_message_max(largest_call);
    ws_.text(true);
    // Answers are small and one per call: with Nagle's algorithm on, and a large answer split
    // into fragments, the tail of an answer waited for the page's delayed ACK (about 40 ms),
    // which held the page's get_frame loop to a few dozen calls a second.
    ws_.auto_fragment(false);
    // If the option cannot be set, answers are only slower, so the error is dropped.
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    // admit has already read the request from the socket, so it is passed in here; without it the
    // handshake would wait for a second one.
    if (auto [error] = co_await ws_.async_accept(upgrade, use_tuple); error) co_return;

    beast::flat_buffer buffer;
    for (;;) {
      // A close by the page also arrives as an error and ends the loop.
      auto [error, size] = co_await ws_.async_read(buffer, use_tuple);
      if (error) co_return;
      const bool text = ws_.got_text();
      std::string message = beast::buffers_to_string(buffer.data());
      // Empties the buffer for the next read; otherwise the next message would be appended to this
      // one.
      buffer.consume(size);
      if (!text) {
        // A binary message is not parsed, so there is no id to answer under; the connection stays
        // open.
        send(answer_text(nullptr, Outcome::failure("invalid request: expected a text message")));
        continue;
      }
      handle(std::move(message), dispatcher);
    }
  }

 private:
  void handle(std::string message, const Dispatcher& dispatcher) {
    auto call = parse_call(message, "message");
    if (!call.rejection.empty()) {
      send(answer_text(call.id, Outcome::failure(call.rejection)));
      return;
    }
    // The responder holds the connection, so an answer that comes after the read loop has ended
    // still finds a live queue. It copies the id because the not-found answer below needs it as
    // well.
    const bool taken = dispatcher.dispatch(
        call.cmd, std::move(call.args),
        [self = shared_from_this(), id = call.id](Outcome outcome) {
          self->send(answer_text(id, outcome));
        });
    if (!taken) send(answer_text(call.id, Outcome::failure(not_found_text(call.cmd))));
  }

  // Safe from any thread.
  void send(std::string text) {
    // Posting to the strand means that queue_ and writing_ are touched only there and need no
    // lock.
    asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      self->queue_.push_back(std::move(text));
      // A WebSocket stream allows one write at a time, so a running drain is left to pick up the
      // new answer.
      if (self->writing_) return;
      self->writing_ = true;
      asio::co_spawn(self->ws_.get_executor(), self->drain(), asio::detached);
    });
  }

  asio::awaitable<void> drain() {
    auto self = shared_from_this();
    while (!queue_.empty()) {
      // References into a deque stay valid while other answers are appended behind them.
      auto [error, size] = co_await ws_.async_write(asio::buffer(queue_.front()), use_tuple);
      if (error) {
        queue_.clear();  // the peer is gone; its answers have nowhere to go
        break;
      }
      // Only now, because the write reads straight from the front element.
      queue_.pop_front();
    }
    // Nothing suspends between finding the queue empty and this line, so no answer can slip in and
    // be left without a writer.
    writing_ = false;
  }

  websocket::stream<TcpStream> ws_;
  std::deque<std::string> queue_;
  bool writing_ = false;
};

asio::awaitable<void> refuse(TcpStream& stream, unsigned version, http::status status,
                             std::string body) {
  http::response<http::string_body> response{status, version};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.keep_alive(false);
  response.body() = std::move(body);
  // Sets Content-Length from the body, so it has to follow the body.
  response.prepare_payload();
  co_await http::async_write(stream, response, use_tuple);
  beast::error_code ignored;
  // Closes only the sending side, which marks the end of the reply.
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

}  // namespace

std::vector<std::string> default_dev_origins() {
  return {"http://localhost:5173", "http://127.0.0.1:5173"};
}

namespace {

// What the acceptor and every connection share.
struct Listener {
  // The acceptor calls below throw on failure, for example when the port is taken;
  // start_dev_bridge catches that.
  Listener(Dispatcher dispatcher, DevBridgeOptions options)
      : dispatcher(std::move(dispatcher)),
        origins(options.origins.empty() ? default_dev_origins() : std::move(options.origins)),
        token(random_token()),
        acceptor(asio::make_strand(runtime::pool())) {
    // Loopback only, whatever the options say: the bridge is for a browser on this computer.
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
    acceptor.open(endpoint.protocol());
    // Has to be set before bind to take effect.
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    // With port 0 the system picks a free port, so the real one is read back.
    port = acceptor.local_endpoint().port();
  }

  Dispatcher dispatcher;
  std::vector<std::string> origins;
  std::string token;
  asio::basic_socket_acceptor<tcp, Executor> acceptor;
  std::uint16_t port = 0;
};

asio::awaitable<void> admit(std::shared_ptr<Listener> bridge, Socket socket) {
  TcpStream stream(std::move(socket));
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  stream.expires_after(upgrade_time_limit);
  if (auto [error, size] = co_await http::async_read(stream, buffer, request, use_tuple); error) {
    co_return;
  }
  // The WebSocket stream has its own timeouts, set in serve; the deadline of the lower layer would
  // otherwise cut off a healthy connection.
  stream.expires_never();

  if (auto reason = refusal(request, bridge->token, bridge->origins); !reason.empty()) {
    // The reason goes to the log only; the peer just sees "Forbidden".
    logger().warn(log::event("development bridge refused a connection",
                             {log::field("reason", reason)}));
    co_await refuse(stream, request.version(), http::status::forbidden, "Forbidden\n");
    co_return;
  }
  auto connection = std::make_shared<Connection>(std::move(stream));
  co_await connection->serve(std::move(request), bridge->dispatcher);
}

asio::awaitable<void> accept_loop(std::shared_ptr<Listener> bridge) {
  for (;;) {
    auto [error, socket] =
        co_await bridge->acceptor.async_accept(asio::make_strand(runtime::pool()), use_tuple);
    // Checked before the error, because closing the acceptor makes the pending accept fail; that
    // is the normal end and not worth a warning.
    if (!bridge->acceptor.is_open()) co_return;
    if (error) {
      logger().warn(log::event("development bridge could not accept a connection",
                               {log::field("error", error.message())}));
      continue;
    }
    // Spawned separately, so a peer slow to send its request does not hold up the next accept.
    asio::co_spawn(socket.get_executor(), admit(bridge, std::move(socket)), asio::detached);
  }
}

}  // namespace

struct DevBridge::Impl : Listener {
  using Listener::Listener;
};

DevBridge::DevBridge(Dispatcher dispatcher, DevBridgeOptions options)
    : impl_(std::make_shared<Impl>(std::move(dispatcher), std::move(options))) {
  asio::co_spawn(impl_->acceptor.get_executor(), accept_loop(impl_), asio::detached);
  logger().info(log::event("development bridge listening",
                           {log::field("port", impl_->port),
                            log::field("origins", joined(impl_->origins))}));
}

DevBridge::~DevBridge() {
  // The acceptor is used on its strand, so it is closed there too. The copy of impl_ keeps it
  // alive until then. Connections already admitted go on until they end by themselves.
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
  });
}

std::uint16_t DevBridge::port() const { return impl_->port; }

const std::string& DevBridge::token() const { return impl_->token; }

std::string DevBridge::address() const {
  return fmt::format("ws://127.0.0.1:{}/?token={}", impl_->port, impl_->token);
}

std::unique_ptr<DevBridge> start_dev_bridge(Dispatcher dispatcher, DevBridgeOptions options) {
  // Copied first, because options is moved away and the error message still needs the port.
  const auto port = options.port;
  try {
    auto bridge = std::make_unique<DevBridge>(std::move(dispatcher), std::move(options));
    std::fprintf(stderr, "dev bridge: %s\n", bridge->address().c_str());
    std::fflush(stderr);
    return bridge;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelvane-viewer: the development bridge cannot listen on 127.0.0.1:%u: %s\n",
                 static_cast<unsigned>(port), error.what());
    // Ends the process, so the caller never receives a null bridge.
    std::exit(101);
  }
}

}  // namespace kelvane_viewer_lib::bridge
