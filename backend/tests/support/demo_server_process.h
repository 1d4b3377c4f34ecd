#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace kelvane_viewer_lib::testing {

// The demo server's account that exists from the start (its default --demo-user/--demo-password).
inline constexpr std::string_view kDemoUser = "demo";
inline constexpr std::string_view kDemoPassword = "kelvane-demo";
// The machine served by the built-in agent, and the one that is always offline.
inline constexpr std::string_view kDemoAgentMachine = "demo-desktop";
inline constexpr std::string_view kDemoOfflineMachine = "office-laptop";

struct DemoHttpReply {
  unsigned status = 0;
  std::string body;
  // The body as JSON (a discarded value when it is not JSON).
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// The built demo server (demo/) run as a subprocess on 127.0.0.1 with a port of its own; killed
// when the object goes. Its standard output is collected (first line: the address), its standard
// error stays the test's.
//
// The request helpers speak plain HTTP/1.1 to 127.0.0.1 and are for servers started without TLS.
class DemoServerProcess {
 public:
  // Flags for a test: the scriptable agent, the /test/ endpoints, quick password hashing.
  static std::vector<std::string> test_flags();
  // The binary: the build's own (compile definition), else $KV_BINARY_DIR/demo/kelvane-demo-server;
  // empty when neither exists.
  static std::string binary_path();

  // Starts the server with `--listen 127.0.0.1:0` (unless the flags name --listen) and `flags`,
  // and waits for its "listening on <url>" line. Throws std::runtime_error when that fails.
  explicit DemoServerProcess(std::vector<std::string> flags = test_flags());
  ~DemoServerProcess();
  DemoServerProcess(const DemoServerProcess&) = delete;
  DemoServerProcess& operator=(const DemoServerProcess&) = delete;

  // "http://127.0.0.1:PORT" ("https://…" with --tls-cert), as the viewer's serverUrl.
  const std::string& url() const { return url_; }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Every line the server wrote to standard output after the address line, so far.
  std::vector<std::string> output_lines() const;

  // One request on a fresh connection; `bearer_token` adds "Authorization: Bearer …".
  DemoHttpReply request(std::string_view method, std::string_view target,
                        std::string_view body = {}, std::string_view bearer_token = {}) const;

  // The account API. login() returns the token (throws unless the status is 200).
  std::string login(std::string_view username = kDemoUser,
                    std::string_view password = kDemoPassword) const;
  // A new session on a machine (throws unless the status is 200): its session id.
  std::string create_session(std::string_view token,
                             std::string_view machine_id = kDemoAgentMachine) const;

  // The test control (server started with --test-control). Each throws std::runtime_error with
  // the server's answer when it does not succeed; session_id empty means the latest session.
  // Seal and send plaintexts from the agent, in order, in one go.
  void agent_send(const std::vector<std::vector<std::uint8_t>>& plaintexts,
                  std::string_view session_id = {}) const;
  // Send bytes unsealed, exactly as given.
  void agent_send_raw(const std::vector<std::vector<std::uint8_t>>& messages,
                      std::string_view session_id = {}) const;
  // A bare key message 0x06 + `length` key bytes (the agent's key cut or padded with zeros);
  // nothing: the agent's proper 32-byte key.
  void agent_send_key(std::optional<std::size_t> length = std::nullopt,
                      std::string_view session_id = {}) const;
  // Whether new agent sessions send their key message at once (default true).
  void agent_auto_key(bool enabled) const;
  // The agent closes its session connection ("close": close frame, "reset": TCP reset); the
  // server then closes the viewer's connection with a close frame.
  void agent_close(std::string_view mode = "close", std::string_view session_id = {}) const;
  // The server closes the viewer's connection itself.
  void viewer_close(std::string_view mode = "close", std::string_view session_id = {}) const;
  // Faults of the relay on the viewer's connection (plain connections only). silence: stop
  // relaying "to_viewer" (nothing at all reaches the viewer, pongs included), "to_agent" or
  // "both", with the sockets kept open; stall: stop reading from the viewer's socket; resume:
  // lift both.
  void viewer_silence(std::string_view direction = "both", std::string_view session_id = {}) const;
  void viewer_stall(std::string_view session_id = {}) const;
  void viewer_resume(std::string_view session_id = {}) const;
  // A key message late on an older connection: hold keeps the session's viewer connection open
  // when a newer one replaces it; send then sends a bare key message of another agent on it and
  // closes it with a close frame.
  void late_key_hold(std::string_view session_id = {}) const;
  void late_key_send(std::string_view session_id = {}) const;
  // What the agent opened, in order, once it has at least `count` (waits up to `timeout`;
  // throws when they do not come).
  std::vector<std::vector<std::uint8_t>> agent_received(
      std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10),
      std::string_view session_id = {}) const;
  // Received messages the agent could not open, in order.
  std::vector<std::vector<std::uint8_t>> agent_undecryptable(std::string_view session_id = {}) const;
  // Waits until the agent has logged `count` events of `type` ("connected", "key_sent",
  // "viewer_key", "key_derived", "key_failed", "received", "undecryptable", "closed");
  // false when they did not come in time. All events so far go into `events` when given.
  bool wait_agent_event(std::string_view type, std::size_t count = 1,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10),
                        nlohmann::json* events = nullptr, std::string_view session_id = {}) const;

 private:
  nlohmann::json control(std::string_view method, std::string target, const nlohmann::json& body) const;
  void read_output();
  // SIGTERM, up to 10 s for the exit, then SIGKILL; joins the output reader.
  void stop();

  pid_t pid_ = -1;
  int output_fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool output_closed_ = false;
  std::string url_;
  std::uint16_t port_ = 0;
};

}  // namespace kelvane_viewer_lib::testing
