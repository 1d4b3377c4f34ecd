/*
 * Opens the client side of a WebSocket over plain TCP or TLS and hands the finished stream to
 * make_ws_link(), which starts its writer. The layers come up from the inside out: resolve,
 * connect, TLS handshake where used, WebSocket handshake. A step that fails throws out of the
 * coroutine, so a link is returned only for an open connection.
 */
#include "net/ws_client.h"

#include "net/ws_link_impl.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

namespace kelvane_demo::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

asio::awaitable<std::shared_ptr<WsLink>> connect_ws(WsEndpoint endpoint, std::string target) {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  auto results = co_await resolver.async_resolve(endpoint.host, endpoint.port, asio::use_awaitable);
  const std::string host_header = endpoint.host + ":" + endpoint.port;

  if (!endpoint.tls) {
    websocket::stream<beast::tcp_stream> ws(executor);
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(30));
    co_await beast::get_lowest_layer(ws).async_connect(results, asio::use_awaitable);
    // The TCP deadline has to be lifted before the WebSocket's own timeouts take over, or it would
    // later cut off a healthy connection.
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    co_await ws.async_handshake(host_header, target, asio::use_awaitable);
    co_return make_ws_link(std::move(ws));
  }

  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(executor, *endpoint.tls);
  auto& tls_stream = ws.next_layer();
  // The name travels in the first TLS message, so it must be set before the handshake.
  if (!SSL_set_tlsext_host_name(tls_stream.native_handle(), endpoint.host.c_str())) {
    throw boost::system::system_error(
        boost::system::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
  }
  tls_stream.set_verify_mode(asio::ssl::verify_peer);
  tls_stream.set_verify_callback(asio::ssl::host_name_verification(endpoint.host));
  // One deadline spans connect and TLS handshake: if connecting takes 10 seconds, 20 are left for
  // the handshake.
  beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(30));
  co_await beast::get_lowest_layer(ws).async_connect(results, asio::use_awaitable);
  co_await tls_stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  co_await ws.async_handshake(host_header, target, asio::use_awaitable);
  co_return make_ws_link(std::move(ws));
}

}  // namespace kelvane_demo::net
