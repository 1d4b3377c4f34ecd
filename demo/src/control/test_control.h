#pragma once

#include "agent/agent.h"
#include "net/http_exchange.h"
#include "server/relay.h"

#include <boost/asio/awaitable.hpp>

#include <optional>

namespace kelvane_demo::control {

// The /test/ endpoints with which tests drive the built-in agent and the relay (only mounted
// with --test-control). Every answer is JSON; failures carry {"error": "..."}.
class TestControl {
 public:
  TestControl(agent::Agent& agent, server::Relay& relay) : agent_(agent), relay_(relay) {}

  // Nothing when the path is not under /test/.
  boost::asio::awaitable<std::optional<net::HttpResponse>> handle(const net::HttpRequest& request);

 private:
  agent::Agent& agent_;
  server::Relay& relay_;
};

}  // namespace kelvane_demo::control
