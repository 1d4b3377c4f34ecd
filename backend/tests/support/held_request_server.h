#pragma once

#include "support/scripted_http_server.h"

#include <chrono>
#include <future>
#include <mutex>
#include <string>

namespace kelvane_viewer_lib::test_support {

// A loopback HTTP server that takes one request and leaves it unanswered until the test releases
// it: a call that is certain to still be running while other calls are made.
class HeldRequestServer {
 public:
  HeldRequestServer()
      : server_([this](const ScriptedHttpServer::Request&) {
          arrived_.set_value();
          return ScriptedHttpServer::Reply{answer_.get_future().get()};
        }) {}
  ~HeldRequestServer() { release(ScriptedHttpServer::response(503, "")); }
  HeldRequestServer(const HeldRequestServer&) = delete;
  HeldRequestServer& operator=(const HeldRequestServer&) = delete;

  std::string url() const { return server_.url(); }

  // Whether the request arrived within `limit`.
  bool wait_for_request(std::chrono::seconds limit) {
    return arrived_future_.wait_for(limit) == std::future_status::ready;
  }

  // Answers the held request with `raw` (a whole HTTP response); later calls do nothing.
  void release(std::string raw) {
    std::call_once(released_, [&] { answer_.set_value(std::move(raw)); });
  }

 private:
  std::promise<void> arrived_;
  std::future<void> arrived_future_ = arrived_.get_future();
  std::promise<std::string> answer_;
  std::once_flag released_;
  ScriptedHttpServer server_;  // last: its thread runs the script above
};

}  // namespace kelvane_viewer_lib::test_support
