#pragma once

#include "net/ws_link.h"

#include <memory>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace kelvane_demo::net {

struct WsEndpoint {
  std::string host;
  std::string port;
  // Present for wss: the context decides which certificates are trusted; the host name is
  // checked against `host` and sent as SNI.
  std::shared_ptr<boost::asio::ssl::context> tls;
};

// Opens a WebSocket to `target` (path and query) at the endpoint. Throws boost::system::system_error.
boost::asio::awaitable<std::shared_ptr<WsLink>> connect_ws(WsEndpoint endpoint, std::string target);

}  // namespace kelvane_demo::net
