#pragma once

#include "server/accounts.h"
#include "server/api_routes.h"
#include "server/listener.h"
#include "server/machines.h"
#include "server/relay.h"
#include "server/router.h"
#include "server/sessions.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace kelvane_demo::server {

struct ServerOptions {
  boost::asio::ip::tcp::endpoint listen;
  std::shared_ptr<boost::asio::ssl::context> tls;  // null for plain http/ws
  std::string demo_user;
  std::string demo_email;
  std::string demo_password;
  unsigned password_iterations = 0;
  // Where accounts, sessions and machines are kept across restarts; empty keeps them in memory.
  std::string state_file;
  unsigned machine_count = 2;  // the fleet's size, built-in machines included
};

// The state file cannot be read or is malformed.
struct StateFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Extra routes (the test control) consulted before the 404 answer.
using ExtraRoutes = std::function<boost::asio::awaitable<std::optional<net::HttpResponse>>(
    const net::HttpRequest&)>;

// The demo server: accounts, machines, sessions, the relay and the listener, all on the
// io_context's one thread (plus a small pool for password hashing).
class Server final : public Router {
 public:
  Server(boost::asio::io_context& io, ServerOptions options);
  ~Server() override;

  void start();
  void set_extra_routes(ExtraRoutes routes) { extra_routes_ = std::move(routes); }

  // "http://127.0.0.1:34567" or "https://…", with the port actually bound.
  std::string base_url() const;
  boost::asio::ip::tcp::endpoint local_endpoint() const { return listener_.local_endpoint(); }

  Machines& machines() { return machines_; }
  Relay& relay() { return relay_; }

  boost::asio::awaitable<net::HttpResponse> handle(net::HttpRequest request) override;
  UpgradeDecision upgrade(const net::HttpRequest& request) override;

 private:
  // Loads the state file (when there is one) and saves it after every change from then on.
  void keep_state_in_file();
  void save_state();

  UpgradeDecision viewer_upgrade(const std::string& session_id, const std::string& token);
  UpgradeDecision agent_upgrade(const std::string& machine_id, const std::string& agent_key,
                                const std::string& session_id);

  ServerOptions options_;
  boost::asio::thread_pool hash_pool_;
  Accounts accounts_;
  Machines machines_;
  Sessions sessions_;
  Relay relay_;
  ApiRoutes api_;
  Listener listener_;
  ExtraRoutes extra_routes_;
};

}  // namespace kelvane_demo::server
