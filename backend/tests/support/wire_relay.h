#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::test_support {

// A relay in the middle for stream tests: it accepts the viewer's WebSocket on 127.0.0.1 (any
// path and query), opens the same path and query on the upstream server, and passes binary
// messages both ways, each through a filter that may change, drop, repeat or hold them back. It
// records what it forwarded, so tests can read the bytes on the wire. One viewer connection at a
// time; runs on a thread of its own.
class WireRelay {
 public:
  using Bytes = std::vector<std::uint8_t>;
  enum class Direction { viewer_to_agent, agent_to_viewer };
  struct Message {
    Direction direction;
    Bytes bytes;
  };
  // The messages to forward in place of one received (none: dropped). Called on the relay's
  // thread, one message at a time per direction.
  using Filter = std::function<std::vector<Bytes>(Direction, Bytes)>;

  // `upstream_port`: the server on 127.0.0.1 the relay connects to.
  explicit WireRelay(std::uint16_t upstream_port);
  ~WireRelay();
  WireRelay(const WireRelay&) = delete;
  WireRelay& operator=(const WireRelay&) = delete;

  // "http://127.0.0.1:PORT": a server address for the viewer's start_stream.
  std::string url() const;
  // Replaces the filter (default: forward unchanged) for the messages that arrive from now on.
  void set_filter(Filter filter);
  // Everything forwarded so far, in the order it was written out (both directions).
  std::vector<Message> forwarded() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvane_viewer_lib::test_support
