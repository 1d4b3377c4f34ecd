/*
 * Runs a small WebSocket server, plain or over TLS, as coroutines on one io_context thread.
 * accept_loop() creates a ServerConnection per socket; its serve() records the upgrade request,
 * accepts or rejects it, publishes a Peer and then reads until the connection ends. What it sees
 * goes into Peer::Impl under a mutex, where waiting tests are woken. In the other direction a
 * Peer's send calls become actions posted to the server's thread, queued there and written one
 * after another.
 */
#include "support/ws_test_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>
#include <variant>

namespace kelvane_viewer_lib::test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
namespace ws = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// One order from a test to a connection. write_all() picks the stream operation by the alternative
// held.
struct SendBinary { WsTestServer::Bytes bytes; };
struct SendText { std::string text; };
struct SendPing {};
struct SendClose { std::uint16_t code; };
struct Drop {};
using Action = std::variant<SendBinary, SendText, SendPing, SendClose, Drop>;

// Errors come back as values, so serve() can still reach finish() after a failed step.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

// State shared by a connection, which writes it on the server's thread, and the Peer a test holds.
// Shared ownership keeps the records readable after the connection has ended. `act` is used
// without the mutex: it is set once, before the peer is published, and stays empty for a rejected
// connection.
struct WsTestServer::Peer::Impl {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::string target;
  std::string server_name;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<Bytes> binary;
  std::optional<CloseFrame> close;
  bool ended = false;
  std::size_t pongs = 0;
  std::function<void(Action)> act;  // runs the action on the server's thread

  // Changes the state under the lock and notifies after releasing it, so a woken waiter doesn't
  // run straight into a held mutex.
  template <typename Change>
  void update(Change change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }

  // `done` runs with the mutex held, so it must read the fields directly; calling a locking
  // accessor such as ended() from it would deadlock. Returns what `done` says at the end, false if
  // the limit passed first.
  template <typename Done>
  bool wait(Done done) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kWaitLimit, done);
  }
};

struct WsTestServer::Impl {
  Options options;
  std::optional<ssl::context> tls;  // before io: streams left in io's handlers refer to it
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable peer_ready;
  // Peers published but not yet taken by next_peer().
  std::deque<std::shared_ptr<Peer>> ready;
  std::size_t accepted = 0;

  void publish(std::shared_ptr<Peer> peer) {
    {
      std::lock_guard lock(mutex);
      ready.push_back(std::move(peer));
    }
    peer_ready.notify_all();
  }
};

namespace {

// One client connection over a plain socket or a TLS stream. Its coroutines hold shared pointers
// to it, so it must be created through make_shared and goes away once the reading and writing
// coroutines are done.
template <typename NextLayer>
class ServerConnection : public std::enable_shared_from_this<ServerConnection<NextLayer>> {
 public:
  // The arguments go to the stream's constructor: a socket, plus the TLS context for the encrypted
  // form.
  template <typename... Args>
  explicit ServerConnection(std::shared_ptr<WsTestServer::Peer::Impl> peer, Args&&... args)
      : stream_(std::forward<Args>(args)...), peer_(std::move(peer)) {}

  asio::awaitable<void> serve(WsTestServer::Impl& server) {
    // Keeps the object alive across every suspension below; accept_loop() lets go of its own
    // pointer right after spawning.
    auto self = this->shared_from_this();
    if constexpr (!std::is_same_v<NextLayer, tcp::socket>) {
      auto [error] = co_await stream_.next_layer().async_handshake(ssl::stream_base::server, kAsTuple);
      // A connection that fails before its upgrade is finished but not published, so next_peer()
      // doesn't return it.
      if (error) co_return finish();
      const char* name = SSL_get_servername(stream_.next_layer().native_handle(),
                                            TLSEXT_NAMETYPE_host_name);
      // The name is null when the client sent none; it is stored as an empty text.
      peer_->update([&] { peer_->server_name = name ? name : ""; });
    }
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    if (auto [error, size] = co_await http::async_read(stream_.next_layer(), buffer, request, kAsTuple); error) {
      co_return finish();
    }
    // Recorded before the choice between accepting and rejecting, so a rejected peer shows its
    // target and headers too.
    peer_->update([&] {
      peer_->target = std::string(request.target());
      for (const auto& field : request) {
        peer_->headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
    });

    if (server.options.reject_with_status != 0) {
      http::response<http::string_body> response{
          static_cast<http::status>(server.options.reject_with_status), request.version()};
      response.set(http::field::connection, "close");
      response.body() = "rejected";
      response.prepare_payload();
      co_await http::async_write(stream_.next_layer(), response, kAsTuple);
      // Published before finish() runs, so a test may receive the peer while ended() is still
      // false; wait_until_ended() bridges that gap.
      server.publish(std::make_shared<WsTestServer::Peer>(peer_));
      beast::error_code ignored;
      beast::get_lowest_layer(stream_).close(ignored);
      co_return finish();
    }

    // 64 MiB, or 67,108,864 bytes, in place of Beast's default of 16 MiB. A larger message makes
    // the read fail and ends the loop.
    stream_.read_message_max(64 * 1024 * 1024);
    // Sends each message as one frame instead of splitting it to fit the write buffer.
    stream_.auto_fragment(false);
    // Runs inside this connection's reads, so `this` is alive.
    stream_.control_callback([this](ws::frame_type kind, beast::string_view) {
      if (kind == ws::frame_type::pong) peer_->update([&] { ++peer_->pongs; });
      if (kind == ws::frame_type::close) record_close_frame();
    });
    if (auto [error] = co_await stream_.async_accept(request, kAsTuple); error) co_return finish();

    // Weak, because the connection owns the peer state and the state owns `act`: a strong pointer
    // would close the circle and neither would be freed. Actions that arrive after the connection
    // is gone find nothing to lock and are dropped.
    std::weak_ptr<ServerConnection> weak_self = self;
    peer_->act = [weak_self, executor = stream_.get_executor()](Action action) {
      // Posting moves the action to the server's thread, so pending_ and writing_ need no lock.
      asio::post(executor, [weak_self, action = std::move(action)]() mutable {
        if (auto connection = weak_self.lock()) connection->enqueue(std::move(action));
      });
    };
    // Only now can a test get hold of the peer, with the upgrade complete and `act` set.
    server.publish(std::make_shared<WsTestServer::Peer>(peer_));

    for (;;) {
      beast::flat_buffer message;
      auto [error, size] = co_await stream_.async_read(message, kAsTuple);
      if (error == ws::error::closed) record_close_frame();
      if (error) break;
      // Text messages are read but not kept.
      if (stream_.got_binary()) {
        const auto* data = static_cast<const std::uint8_t*>(message.cdata().data());
        peer_->update([&] { peer_->binary.emplace_back(data, data + size); });
      }
    }
    finish();
  }

 private:
  // The client's close frame, whichever of our reads took it.
  void record_close_frame() {
    const auto& reason = stream_.reason();
    peer_->update([&] {
      // The same close frame can be reported by the control callback, by the failing read and by
      // our own close operation; the first report is kept.
      if (peer_->close) return;
      peer_->close = WsTestServer::CloseFrame{
          reason.code, std::string(reason.reason.data(), reason.reason.size())};
    });
  }

  // Also releases wait_for_close_frame(), which would otherwise sit out the full limit when a
  // client leaves without a close frame.
  void finish() {
    peer_->update([&] { peer_->ended = true; });
  }

  // A Beast stream allows one write at a time. If write_all() is already running, the action just
  // joins the queue and is picked up by its loop; otherwise a new run is started.
  void enqueue(Action action) {
    pending_.push_back(std::move(action));
    if (writing_) return;
    writing_ = true;
    asio::co_spawn(stream_.get_executor(), write_all(this->shared_from_this()), asio::detached);
  }

  // `self` is taken by value so that the coroutine's frame owns the connection while a write is
  // suspended.
  static asio::awaitable<void> write_all(std::shared_ptr<ServerConnection> self) {
    auto& stream = self->stream_;
    while (!self->pending_.empty()) {
      // Moved out of the queue into the coroutine's frame, where the bytes stay put until the
      // write that refers to them completes.
      Action action = std::move(self->pending_.front());
      self->pending_.pop_front();
      if (auto* binary = std::get_if<SendBinary>(&action)) {
        stream.binary(true);
        co_await stream.async_write(asio::buffer(binary->bytes), kAsTuple);
      } else if (auto* text = std::get_if<SendText>(&action)) {
        stream.text(true);
        co_await stream.async_write(asio::buffer(text->text), kAsTuple);
      } else if (std::holds_alternative<SendPing>(action)) {
        co_await stream.async_ping({}, kAsTuple);
      } else if (auto* close = std::get_if<SendClose>(&action)) {
        // Without a pending read, the close operation itself reads the client's answer.
        if (auto [error] = co_await stream.async_close(ws::close_reason(close->code), kAsTuple);
            !error) {
          self->record_close_frame();
        }
      } else {
        // Closes the TCP socket underneath, bypassing the WebSocket and TLS closing steps.
        beast::error_code ignored;
        beast::get_lowest_layer(stream).close(ignored);
      }
    }
    // There is no suspension between finding the queue empty and this line, so no action can slip
    // in between and be left waiting.
    self->writing_ = false;
  }

  ws::stream<NextLayer> stream_;
  std::shared_ptr<WsTestServer::Peer::Impl> peer_;
  std::deque<Action> pending_;
  bool writing_ = false;
};

// Accepts until the acceptor reports an error. `server` is held by reference and must outlive the
// coroutine.
asio::awaitable<void> accept_loop(WsTestServer::Impl& server) {
  for (;;) {
    auto [error, socket] = co_await server.acceptor.async_accept(kAsTuple);
    if (error) co_return;
    {
      std::lock_guard lock(server.mutex);
      // Counted before any handshake, so rejected and failed connections are included.
      ++server.accepted;
    }
    auto peer = std::make_shared<WsTestServer::Peer::Impl>();
    // The stream type is fixed at compile time, so the run-time choice between TLS and plain is
    // made here, once per socket.
    if (server.tls) {
      auto connection = std::make_shared<ServerConnection<ssl::stream<tcp::socket>>>(
          peer, std::move(socket), *server.tls);
      asio::co_spawn(server.io, connection->serve(server), asio::detached);
    } else {
      auto connection =
          std::make_shared<ServerConnection<tcp::socket>>(peer, std::move(socket));
      asio::co_spawn(server.io, connection->serve(server), asio::detached);
    }
  }
}

}  // namespace

WsTestServer::Peer::Peer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsTestServer::Peer::~Peer() = default;

std::string WsTestServer::Peer::request_target() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->target;
}

std::string WsTestServer::Peer::tls_server_name() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->server_name;
}

std::vector<std::pair<std::string, std::string>> WsTestServer::Peer::request_headers() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->headers;
}

// Does nothing on a rejected connection, where `act` was not set; the other send calls behave
// alike.
void WsTestServer::Peer::send_binary(Bytes bytes) {
  if (impl_->act) impl_->act(SendBinary{std::move(bytes)});
}
void WsTestServer::Peer::send_text(std::string text) {
  if (impl_->act) impl_->act(SendText{std::move(text)});
}
void WsTestServer::Peer::send_ping() {
  if (impl_->act) impl_->act(SendPing{});
}
void WsTestServer::Peer::send_close(std::uint16_t code) {
  if (impl_->act) impl_->act(SendClose{code});
}
void WsTestServer::Peer::drop() {
  if (impl_->act) impl_->act(Drop{});
}

// May return more than `count` messages, or fewer once the limit has passed: waiting for 2 when
// one arrived returns that one after 10 seconds.
std::vector<WsTestServer::Bytes> WsTestServer::Peer::wait_for_binary(std::size_t count) const {
  impl_->wait([&] { return impl_->binary.size() >= count; });
  return binary_messages();
}

std::vector<WsTestServer::Bytes> WsTestServer::Peer::binary_messages() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->binary;
}

std::optional<WsTestServer::CloseFrame> WsTestServer::Peer::wait_for_close_frame() const {
  impl_->wait([&] { return impl_->close.has_value() || impl_->ended; });
  // The wait has released the lock by now, but a recorded close frame doesn't change again, so the
  // second lock reads the same one.
  std::lock_guard lock(impl_->mutex);
  return impl_->close;
}

bool WsTestServer::Peer::wait_until_ended() const {
  return impl_->wait([&] { return impl_->ended; });
}

bool WsTestServer::Peer::ended() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ended;
}

std::size_t WsTestServer::Peer::pongs_received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pongs;
}

bool WsTestServer::Peer::wait_for_pongs(std::size_t count) const {
  return impl_->wait([&] { return impl_->pongs >= count; });
}

WsTestServer::WsTestServer() : WsTestServer(Options{}) {}

WsTestServer::WsTestServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  // The TLS context must be complete before the accept loop runs, since each connection's stream
  // is built from it.
  if (const auto& identity = impl_->options.tls_certificate_and_key) {
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(identity->first));
    impl_->tls->use_private_key(asio::buffer(identity->second), ssl::context::pem);
  }
  const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(loopback.protocol());
  impl_->acceptor.bind(loopback);
  impl_->acceptor.listen();
  // Binding to port 0 made the system choose; the real number is known only after bind().
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Gives run() work to do before the thread starts, as it would otherwise return immediately. The
  // socket is already listening, so a client may connect as soon as the constructor returns.
  asio::co_spawn(impl_->io, accept_loop(*impl_), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

WsTestServer::~WsTestServer() {
  asio::post(impl_->io, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
  });
  // Makes run() return even with reads still pending. After the join no coroutine runs any more,
  // and the members can be destroyed.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t WsTestServer::port() const { return impl_->port; }

std::string WsTestServer::url(std::string_view target, std::string_view host) const {
  return std::string(impl_->tls ? "wss://" : "ws://") + std::string(host) + ":" +
         std::to_string(port()) + std::string(target);
}

// Hands out each peer once, from the front of the queue, so a later call waits for another
// connection.
std::shared_ptr<WsTestServer::Peer> WsTestServer::next_peer() {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->peer_ready.wait_for(lock, kWaitLimit, [&] { return !impl_->ready.empty(); })) {
    return nullptr;
  }
  auto peer = std::move(impl_->ready.front());
  impl_->ready.pop_front();
  return peer;
}

std::size_t WsTestServer::connections_accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

}  // namespace kelvane_viewer_lib::test_support
