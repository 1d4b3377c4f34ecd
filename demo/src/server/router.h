#pragma once

#include "net/http_exchange.h"
#include "net/ws_link.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

namespace kelvane_demo::server {

// What to do with a WebSocket upgrade request: refuse it with a status and JSON body, or accept
// it and hand the open connection to `attach`.
struct UpgradeDecision {
  unsigned refuse_status = 0;  // 0 accepts
  std::string refuse_body;
  std::function<void(std::shared_ptr<net::WsLink>)> attach;
};

// What the listener asks of the server for each request on a connection.
class Router {
 public:
  virtual ~Router() = default;
  virtual boost::asio::awaitable<net::HttpResponse> handle(net::HttpRequest request) = 0;
  virtual UpgradeDecision upgrade(const net::HttpRequest& request) = 0;
};

}  // namespace kelvane_demo::server
