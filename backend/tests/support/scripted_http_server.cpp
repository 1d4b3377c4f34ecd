/*
 * Answers HTTP and HTTPS requests with bytes chosen by a callback, on one background thread that
 * runs the io_context. accept_loop() starts a coroutine for each connection; serve() reads one
 * request, asks the script, records the request and then writes the reply or keeps the connection
 * open. The recorded requests and the connection count are shared with the test's thread under
 * mutex, and changed signals new entries. Since a single thread runs all coroutines, calls to the
 * script never overlap, and a script that blocks stalls every connection.
 */
#include "support/scripted_http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvane_viewer_lib::test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

namespace {
// Makes each awaited operation return its error code as a value, so a broken connection is handled
// with an if and not with an exception.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}

struct ScriptedHttpServer::Impl {
  Script script;
  bool tls = false;
  // Declared before acceptor and held, so it is destroyed after them; their sockets depend on it.
  asio::io_context io;
  ssl::context tls_context{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<Request> requests;
  std::size_t connections = 0;
  // The void pointer lets plain and TLS streams share one list, each still destroyed as its real
  // type.
  std::vector<std::shared_ptr<void>> held;  // streams of requests never answered

  template <class Stream>
  asio::awaitable<void> serve(std::shared_ptr<Stream> stream) {
    beast::flat_buffer buffer;
    bhttp::request_parser<bhttp::string_body> parser;
    // Raises Beast's default limit for request bodies. A body above 64 MiB fails the read, and the
    // request is then neither recorded nor answered.
    parser.body_limit(64 * 1024 * 1024);
    auto [read_error, read] = co_await bhttp::async_read(*stream, buffer, parser, use_tuple);
    (void)read;
    if (read_error) co_return;
    const auto& message = parser.get();
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = message.body();
    // Called without the lock, so the script may itself call requests(); the current request is
    // not in that list yet.
    Reply reply = script(request);
    {
      std::lock_guard lock(mutex);
      // Recorded before the reply is written, so a client that has its answer can rely on finding
      // its request here. A held stream is stored under the same lock, which keeps it open after
      // this coroutine ends.
      requests.push_back(std::move(request));
      if (reply.hold) held.push_back(stream);
    }
    changed.notify_all();
    if (reply.hold) co_return;
    auto [write_error, written] = co_await asio::async_write(*stream, asio::buffer(reply.raw), use_tuple);
    (void)write_error;
    (void)written;
    boost::system::error_code ignored;
    // On a plain socket, closing the sending side marks the end of the reply. TLS needs its own
    // closing message, by which a client can tell a finished reply from one cut short.
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      stream->shutdown(tcp::socket::shutdown_send, ignored);
    } else {
      co_await stream->async_shutdown(use_tuple);
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(use_tuple);
      if (error) co_return;
      {
        std::lock_guard lock(mutex);
        ++connections;
      }
      changed.notify_all();
      if (!tls) {
        asio::co_spawn(io, serve(std::make_shared<tcp::socket>(std::move(socket))), asio::detached);
        continue;
      }
      auto stream = std::make_shared<ssl::stream<tcp::socket>>(std::move(socket), tls_context);
      asio::co_spawn(
          io,
          [this, stream]() -> asio::awaitable<void> {
            // The handshake runs in the connection's own coroutine, so a slow client does not hold
            // up accepting. If it fails, the connection has been counted but no request is
            // recorded.
            auto [handshake_error] =
                co_await stream->async_handshake(ssl::stream_base::server, use_tuple);
            if (!handshake_error) co_await serve(stream);
          },
          asio::detached);
    }
  }
};

ScriptedHttpServer::ScriptedHttpServer(Script script, Options options)
    : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  if (options.tls_certificate_and_key) {
    impl_->tls = true;
    const auto& [chain, key] = *options.tls_certificate_and_key;
    impl_->tls_context.use_certificate_chain(asio::buffer(chain));
    impl_->tls_context.use_private_key(asio::buffer(key), ssl::context::pem);
  }
  // Port 0 lets the system choose a free port, which port() reads back from the acceptor.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // The socket already listens, so clients can connect as soon as the constructor returns. The
  // loop is queued before the thread starts because run() returns at once when it has no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  // stop() makes run() return even with operations pending. The join must come before impl_ is
  // destroyed, since the thread uses it; held connections close with impl_.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t ScriptedHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string ScriptedHttpServer::url(std::string_view host) const {
  return std::string(impl_->tls ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(port());
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t ScriptedHttpServer::connections_accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

bool ScriptedHttpServer::wait_for_requests(std::size_t count, std::chrono::seconds limit) {
  std::unique_lock lock(impl_->mutex);
  // The count covers the server's whole life: after 2 requests, waiting for one more means passing
  // 3. Requests that are already there satisfy the wait at once.
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->requests.size() >= count; });
}

std::string ScriptedHttpServer::Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (beast::iequals(key, name)) return value;
  }
  return {};
}

// Tells an absent header from one with an empty value, which header() reports alike.
bool ScriptedHttpServer::Request::has_header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (beast::iequals(key, name)) return true;
  }
  return false;
}

std::string ScriptedHttpServer::response(unsigned status, std::string_view body,
                                         std::vector<std::pair<std::string, std::string>> headers) {
  std::string raw = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  for (const auto& [name, value] : headers) raw += name + ": " + value + "\r\n";
  // The length is the body's size in bytes, so a body of 7 bytes gives "Content-Length: 7".
  // Connection: close matches the one request served per connection.
  raw += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  raw += body;
  return raw;
}

std::string ScriptedHttpServer::json_response(unsigned status, std::string_view body) {
  return response(status, body, {{"Content-Type", "application/json"}});
}

std::string ScriptedHttpServer::redirect(unsigned status, std::string_view location) {
  // The empty body still gets a Content-Length of 0, so the client does not wait for more before
  // following the location.
  return response(status, "", {{"Location", std::string(location)}});
}

}  // namespace kelvane_viewer_lib::test_support
