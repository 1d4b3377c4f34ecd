#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane_viewer_lib::test_support {

// A loopback HTTP(S) server for client tests whose every answer is scripted as raw bytes, so it
// can also answer what a well-behaved server never would: broken bodies, endless redirects,
// nothing at all. One request per connection; runs on its own thread.
class ScriptedHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;
    // The value of the first header of that name (any case); empty when absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
  };
  struct Reply {
    std::string raw;    // written as is, then the connection is closed
    bool hold = false;  // never answer; the connection stays open until the server is destroyed
  };
  using Script = std::function<Reply(const Request&)>;

  struct Options {
    // Serve https with this certificate chain and private key (PEM).
    std::optional<std::pair<std::string, std::string>> tls_certificate_and_key;
  };

  explicit ScriptedHttpServer(Script script, Options options = {});
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}" ("https://" with TLS); `host` replaces 127.0.0.1 if given.
  std::string url(std::string_view host = "127.0.0.1") const;

  std::vector<Request> requests() const;
  std::size_t connections_accepted() const;
  // Blocks until `count` requests have arrived or `limit` passed; whether they did.
  bool wait_for_requests(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(10));

  // A complete response with Content-Length, e.g. response(401, R"({"error":"x"})").
  static std::string response(unsigned status, std::string_view body,
                              std::vector<std::pair<std::string, std::string>> headers = {});
  static std::string json_response(unsigned status, std::string_view body);
  static std::string redirect(unsigned status, std::string_view location);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvane_viewer_lib::test_support
