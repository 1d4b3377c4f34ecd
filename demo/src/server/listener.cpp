/*
 * Turns each accepted TCP connection into a coroutine that reads HTTP requests in turn, hands them
 * to the router and writes the answers until keep-alive ends. With a TLS context the handshake
 * comes first, and the same serving template then works on the encrypted stream. A WebSocket
 * upgrade leaves that loop for good: the router decides, and an accepted stream is moved into a
 * link passed to the decision's attach callback. The tasks hold the router by reference, so it
 * must outlive them.
 */
#include "server/listener.h"

#include "log/log.h"
#include "net/ws_link_impl.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <tuple>

namespace kelvane_demo::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::as_tuple;
using asio::use_awaitable;

namespace {

spdlog::logger& logger() {
  static auto& instance = kelvane_viewer_lib::log::target("kelvane_demo::server::listener");
  return instance;
}

// A connection task that fails unexpectedly is logged and dropped; the server goes on.
void log_failure(std::exception_ptr failure) {
  // A task that finishes normally also lands here, with a null pointer, and rethrowing null is not
  // allowed.
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    logger().warn("Connection task failed: {}", error.what());
  }
}

// One budget for a whole round of the serving loop: waiting for the request, reading it and
// writing its answer. It is set once per round, so a keep-alive connection that stays idle for 60
// seconds is dropped.
constexpr auto kRequestTime = std::chrono::seconds(60);
constexpr std::uint64_t kMaxBodyBytes = 1024 * 1024;
// The test control sends messages as hex: a 1 MiB clipboard text is a 2 MiB body.
constexpr std::uint64_t kMaxTestControlBodyBytes = 4 * 1024 * 1024;

// Copies every part into strings of its own, so the result does not depend on the Beast request
// staying alive.
net::HttpRequest to_request(const http::request<http::string_body>& request) {
  return net::HttpRequest{std::string(request.method_string()), std::string(request.target()),
                          std::string(request[http::field::authorization]), request.body()};
}

http::response<http::string_body> to_response(unsigned status, std::string body,
                                              unsigned version, bool keep_alive) {
  http::response<http::string_body> response{static_cast<http::status>(status), version};
  response.set(http::field::server, "kelvane-demo-server");
  response.set(http::field::cache_control, "no-store");
  if (!body.empty()) response.set(http::field::content_type, "application/json");
  response.body() = std::move(body);
  response.keep_alive(keep_alive);
  // Derives Content-Length from the body, so it has to run after the body is set.
  response.prepare_payload();
  return response;
}

template <class Stream>
asio::awaitable<void> shut_down(Stream& stream) {
  // A plain socket only ends its sending side. TLS exchanges closing messages with the peer, which
  // may never answer, hence the five-second limit. Errors are dropped either way, as the
  // connection is finished.
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  } else {
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
    co_await stream.async_shutdown(as_tuple(use_awaitable));
  }
  // Needed for the plain branch: it awaits nothing, and without this statement that instantiation
  // would not be a coroutine.
  co_return;
}

template <class Stream>
asio::awaitable<void> serve(Stream stream, Router& router) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // The parser checks a declared length against the limit while it reads the header, before
    // the target is known: the larger limit first, the API's own once the target is read.
    parser.body_limit(kMaxTestControlBodyBytes);
    beast::get_lowest_layer(stream).expires_after(kRequestTime);
    auto [header_error, header_bytes] =
        co_await http::async_read_header(stream, buffer, parser, as_tuple(use_awaitable));
    boost::system::error_code read_error = header_error;
    // A declared length has so far been checked only against the larger limit, so it is compared
    // again here. A 2 MiB body for an /api/ path passes the 4 MiB check and is refused now, before
    // its body is read. A chunked body declares no length and meets the lowered limit during the
    // read below.
    if (!read_error && !parser.get().target().starts_with("/test/")) {
      const auto declared = parser.content_length();
      if (declared && *declared > kMaxBodyBytes) read_error = http::error::body_limit;
      parser.body_limit(kMaxBodyBytes);
    }
    // A request without a body is already complete after its header, and there is nothing more to
    // read.
    if (!read_error && !parser.is_done()) {
      std::tie(read_error, std::ignore) = co_await http::async_read(stream, buffer, parser, as_tuple(use_awaitable));
    }
    // The peer closed between two requests, which is the normal end, so the stream is shut down in
    // order. Other read errors return at once and let the stream's destructor close the socket.
    if (read_error == http::error::end_of_stream) break;
    if (read_error) {
      if (read_error == http::error::body_limit) {
        // Version 11 means HTTP/1.1. Keep-alive is off because the unread body is still on the
        // connection and would be taken for the next request.
        auto response = to_response(413, R"({"error":"Request body too large"})", 11, false);
        co_await http::async_write(stream, response, as_tuple(use_awaitable));
      }
      co_return;
    }
    auto request = parser.release();
    const net::HttpRequest exchange = to_request(request);

    if (websocket::is_upgrade(request)) {
      UpgradeDecision decision = router.upgrade(exchange);
      if (decision.refuse_status != 0) {
        logger().info("Refused upgrade of {} with {}", exchange.target.substr(0, exchange.target.find('?')),
                      decision.refuse_status);
        auto response = to_response(decision.refuse_status, std::move(decision.refuse_body),
                                    request.version(), false);
        co_await http::async_write(stream, response, as_tuple(use_awaitable));
        break;
      }
      // The WebSocket stream brings its own timeouts. If the request deadline stayed armed, it
      // would cut the connection within a minute.
      beast::get_lowest_layer(stream).expires_never();
      // Plain connections can be held on purpose by the test control; TLS ones cannot.
      using Layer = std::conditional_t<std::is_same_v<Stream, beast::tcp_stream>, net::GatedTcpStream, Stream>;
      websocket::stream<Layer> ws(std::move(stream));
      ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      ws.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(http::field::server, "kelvane-demo-server");
      }));
      auto [accept_error] = co_await ws.async_accept(request, as_tuple(use_awaitable));
      // After a failed handshake attach is not called, so no link is ever created for this
      // decision.
      if (accept_error) co_return;
      decision.attach(net::make_ws_link(std::move(ws)));
      co_return;
    }

    net::HttpResponse answer = co_await router.handle(exchange);
    auto response =
        to_response(answer.status, std::move(answer.body), request.version(), request.keep_alive());
    auto [write_error, written] = co_await http::async_write(stream, response, as_tuple(use_awaitable));
    if (write_error || !response.keep_alive()) break;
  }
  co_await shut_down(stream);
}

// The context is taken by value, so the coroutine holds a share in it for as long as the
// connection lasts.
asio::awaitable<void> serve_tls(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> tls,
                                Router& router) {
  beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls);
  beast::get_lowest_layer(stream).expires_after(kRequestTime);
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, as_tuple(use_awaitable));
  if (ec) co_return;
  co_await serve(std::move(stream), router);
}

}  // namespace

Listener::Listener(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint,
                   std::shared_ptr<asio::ssl::context> tls, Router& router)
    : acceptor_(io), tls_(std::move(tls)), router_(router) {
  acceptor_.open(endpoint.protocol());
  // Takes effect only when set before bind. It lets a restarted server take the port while old
  // connections still linger in TIME_WAIT.
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
}

void Listener::start() {
  asio::co_spawn(
      acceptor_.get_executor(),
      [this]() -> asio::awaitable<void> {
        for (;;) {
          auto [ec, socket] = co_await acceptor_.async_accept(as_tuple(use_awaitable));
          if (ec) {
            // The acceptor was closed or destroyed, so the loop ends without touching the listener
            // again. Other accept errors leave it running.
            if (ec == asio::error::operation_aborted) co_return;
            logger().warn("Accept failed: {}", ec.message());
            continue;
          }
          socket.set_option(asio::ip::tcp::no_delay(true));
          // Fetched before the socket is moved into the task, since the moved-from socket should
          // not be asked for it.
          auto executor = socket.get_executor();
          if (!tls_) {
            asio::co_spawn(executor, serve(beast::tcp_stream(std::move(socket)), router_),
                           log_failure);
            continue;
          }
          asio::co_spawn(executor, serve_tls(std::move(socket), tls_, router_), log_failure);
        }
      },
      asio::detached);
}

}  // namespace kelvane_demo::server
