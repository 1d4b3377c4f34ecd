#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane_viewer_lib::test_support {

// A WebSocket server on 127.0.0.1 (port chosen by the system) for tests, running on its own
// thread. It accepts every connection (or answers the upgrade with a fixed HTTP status), records
// what each client sends, and lets the test send messages, close frames, or drop the connection.
// Pings from the client are answered; the client's close frame is answered.
//
//   WsTestServer server;
//   ... connect a client to server.url("/ws/viewer?x=1") ...
//   auto peer = server.next_peer();          // the first connection, once upgraded
//   auto got = peer->wait_for_binary(1);     // what the client sent
//   peer->send_binary({0x01, 0x02});
//
// Waits give up after kWaitLimit so that a broken client fails a test instead of hanging it.
// Peers must not be used after their server is destroyed.
class WsTestServer {
 public:
  using Bytes = std::vector<std::uint8_t>;
  static constexpr std::chrono::seconds kWaitLimit{10};

  struct Options {
    // TLS with this certificate chain and key (PEM); plain WebSocket without.
    std::optional<std::pair<std::string, std::string>> tls_certificate_and_key;
    // Answer every upgrade request with this HTTP status (e.g. 404) instead of accepting it.
    unsigned reject_with_status = 0;
  };

  struct CloseFrame {
    std::uint16_t code = 0;  // 0: no status code in the frame
    std::string reason;
  };

  // One accepted connection. Thread-safe.
  class Peer {
   public:
    std::string request_target() const;  // e.g. "/ws/viewer?session_id=1"
    std::vector<std::pair<std::string, std::string>> request_headers() const;  // in order
    std::string tls_server_name() const;  // the SNI the client sent; empty without TLS or SNI

    // Sent in the order called.
    void send_binary(Bytes bytes);
    void send_text(std::string text);
    void send_ping();
    void send_close(std::uint16_t code = 1000);
    void drop();  // closes the TCP connection without a close frame (or TLS close_notify)

    // Blocks until at least `count` binary messages arrived (or kWaitLimit); all received.
    std::vector<Bytes> wait_for_binary(std::size_t count) const;
    std::vector<Bytes> binary_messages() const;
    // Blocks until the client's close frame arrived, or the connection ended without one.
    std::optional<CloseFrame> wait_for_close_frame() const;
    // Blocks until the connection is gone (or kWaitLimit); whether it is.
    bool wait_until_ended() const;
    bool ended() const;
    std::size_t pongs_received() const;
    // Blocks until at least `count` pongs arrived (or kWaitLimit); whether they did.
    bool wait_for_pongs(std::size_t count) const;

    struct Impl;  // private to the server
    explicit Peer(std::shared_ptr<Impl> impl);
    ~Peer();

   private:
    std::shared_ptr<Impl> impl_;
  };

  WsTestServer();  // plain WebSocket, accepting every upgrade
  explicit WsTestServer(Options options);
  ~WsTestServer();
  WsTestServer(const WsTestServer&) = delete;
  WsTestServer& operator=(const WsTestServer&) = delete;

  std::uint16_t port() const;
  // "ws://127.0.0.1:{port}{target}", "wss://…" with TLS; `host` replaces 127.0.0.1 if given.
  std::string url(std::string_view target = "/", std::string_view host = "127.0.0.1") const;

  // The next connection in accept order once it is upgraded (or rejected); nullptr after
  // kWaitLimit.
  std::shared_ptr<Peer> next_peer();
  // How many connections were accepted so far.
  std::size_t connections_accepted() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvane_viewer_lib::test_support
