#pragma once

#include "server/router.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace kelvane_demo::server {

// Accepts HTTP(S) connections on one address and serves each with the router: plain requests
// (keep-alive), and WebSocket upgrades that the router accepts or refuses.
class Listener {
 public:
  // Binds at once; throws boost::system::system_error when the address cannot be used.
  Listener(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
           std::shared_ptr<boost::asio::ssl::context> tls, Router& router);

  void start();
  boost::asio::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }

 private:
  boost::asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  Router& router_;
};

}  // namespace kelvane_demo::server
