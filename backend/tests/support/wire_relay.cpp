/*
 * Runs a relay as coroutines on one io_context thread. accept_loop() starts a relay() for each
 * connection, which performs both WebSocket handshakes and then runs two pump() loops, one per
 * direction. Each message goes through pass() for filtering and record() for the log before it is
 * written. The filter and the log are shared with the test's thread and guarded by the mutex.
 */
#include "support/wire_relay.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <mutex>
#include <thread>

namespace kelvane_viewer_lib::test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ws = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {
// Awaited operations return their error as the first tuple element instead of throwing it.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
using Socket = ws::stream<tcp::socket>;
}  // namespace

// Tasks refer to the relay by plain pointer: the relay stops and joins its thread before it goes,
// and the io_context then destroys the suspended tasks without resuming them.
struct WireRelay::Impl {
  asio::io_context io;
  // Port 0 lets the system choose; url() reads the result back. The acceptor listens once
  // constructed, so clients can connect even before the thread runs.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::uint16_t upstream_port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  Filter filter;
  std::vector<Message> forwarded;

  // The filter is copied and called outside the lock, so it may itself call set_filter() or
  // forwarded() without deadlock. An empty filter passes the message on unchanged.
  std::vector<Bytes> pass(Direction direction, Bytes bytes) {
    Filter current;
    {
      std::lock_guard lock(mutex);
      current = filter;
    }
    if (!current) return {std::move(bytes)};
    return current(direction, std::move(bytes));
  }

  void record(Direction direction, const Bytes& bytes) {
    std::lock_guard lock(mutex);
    forwarded.push_back({direction, bytes});
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(kAsTuple);
      if (error) co_return;
      asio::co_spawn(io, relay(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> relay(tcp::socket socket) {
    auto viewer = std::make_shared<Socket>(std::move(socket));
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // The upgrade request is read here, ahead of the WebSocket accept, because its target is
    // needed for the upstream handshake.
    if (auto [error, n] = co_await http::async_read(viewer->next_layer(), buffer, request, kAsTuple); error) {
      co_return;
    }
    auto agent = std::make_shared<Socket>(io);
    auto [connect_error] = co_await agent->next_layer().async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), upstream_port), kAsTuple);
    if (connect_error) co_return;
    const std::string host = "127.0.0.1:" + std::to_string(upstream_port);
    if (auto [error] = co_await agent->async_handshake(host, std::string(request.target()), kAsTuple); error) {
      co_return;
    }
    // The viewer is accepted last: if the upstream server refuses, the viewer's connection ends
    // without a completed upgrade.
    if (auto [error] = co_await viewer->async_accept(request, kAsTuple); error) co_return;
    viewer->binary(true);
    agent->binary(true);
    // The pumps share ownership of both sockets, which therefore live until the second pump ends.
    asio::co_spawn(io, pump(agent, viewer, Direction::agent_to_viewer), asio::detached);
    co_await pump(viewer, agent, Direction::viewer_to_agent);
  }

  // Reads from `from` and writes to `to` until either side ends; then closes the other.
  asio::awaitable<void> pump(std::shared_ptr<Socket> from, std::shared_ptr<Socket> to,
                             Direction direction) {
    for (;;) {
      beast::flat_buffer buffer;
      auto [error, n] = co_await from->async_read(buffer, kAsTuple);
      if (error) break;
      // Text messages are read and dropped.
      if (!from->got_binary()) continue;
      const auto* data = static_cast<const std::uint8_t*>(buffer.data().data());
      for (auto& message : pass(direction, Bytes(data, data + buffer.size()))) {
        // Recorded before the write, so a test that has seen the message arrive also finds it in
        // forwarded().
        record(direction, message);
        if (auto [write_error, written] = co_await to->async_write(asio::buffer(message), kAsTuple);
            write_error) {
          co_return;
        }
      }
    }
    if (to->is_open()) co_await to->async_close(ws::close_code::normal, kAsTuple);
  }
};

WireRelay::WireRelay(std::uint16_t upstream_port) : impl_(std::make_unique<Impl>()) {
  // Set before the thread starts, since relay() reads it without a lock.
  impl_->upstream_port = upstream_port;
  // Spawned before run(), which would return at once with no work pending.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

WireRelay::~WireRelay() {
  impl_->io.stop();
  impl_->thread.join();
}

std::string WireRelay::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

void WireRelay::set_filter(Filter filter) {
  std::lock_guard lock(impl_->mutex);
  impl_->filter = std::move(filter);
}

std::vector<WireRelay::Message> WireRelay::forwarded() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->forwarded;
}

}  // namespace kelvane_viewer_lib::test_support
