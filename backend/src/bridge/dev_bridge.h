#pragma once

#include "bridge/dispatch.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::bridge {

// The page's origins a development bridge accepts when none are given: Vite's dev server.
std::vector<std::string> default_dev_origins();

struct DevBridgeOptions {
  std::uint16_t port = 0;            // 0: any free port
  std::vector<std::string> origins;  // exact Origin header values; empty: default_dev_origins()
};

// `--dev-bridge`: the command registry over a WebSocket, so that the page can run in a normal
// browser against the real backend. It listens on 127.0.0.1 only and lets a connection upgrade
// only when its target is "/?token=<token>" with this bridge's random token and its Origin header
// is one of the allowed origins; anything else is answered with HTTP 403 before any command runs.
// Each text message is one call, {"id":…,"cmd":"…","args":{…}}, answered by one text message,
// {"id":…,"ok":<result>} or {"id":…,"error":"<text>"}, in the order the calls finish. Calls run
// concurrently through the dispatcher, exactly as from the window.
class DevBridge {
 public:
  // Binds and starts accepting at once. Throws std::system_error when the port cannot be bound.
  DevBridge(Dispatcher dispatcher, DevBridgeOptions options);
  ~DevBridge();  // stops accepting; connections already open run on until their peer leaves
  DevBridge(const DevBridge&) = delete;
  DevBridge& operator=(const DevBridge&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;  // 64 hex digits from 32 random bytes
  std::string address() const;       // ws://127.0.0.1:{port}/?token={token}

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Start-up of `--dev-bridge`: starts the bridge and prints "dev bridge: {address}" on standard
// error, the one place its token is shown. When the port cannot be bound, writes why to standard
// error and ends the process with status 101.
std::unique_ptr<DevBridge> start_dev_bridge(Dispatcher dispatcher, DevBridgeOptions options);

}  // namespace kelvane_viewer_lib::bridge
