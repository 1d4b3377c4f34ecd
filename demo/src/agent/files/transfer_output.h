#pragma once

#include "protocol/file_transfer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace kelvane_demo::agent::files {

using kelvane_viewer_lib::protocol::FileCode;

// How the test control makes the agent misbehave, for every session at once; read live.
struct FileControls {
  bool refuse_offers = false;  // decline every offer ("declined")
  bool stall_window = false;   // grant no more window: the viewer's file stops once it is used
  bool stall_sending = false;  // send no more chunks or ends of the agent's own files
};

// Where the receiving and sending sides put what they have to say.
class TransferOutput {
 public:
  virtual ~TransferOutput() = default;
  // One file message (answer, window, result, offer, end, cancel), sealed and sent at once.
  // Chunks are not sent here: the session's pump asks for them when the connection has room.
  virtual void send(std::vector<std::uint8_t> message) = 0;
  // An event for the test control's log ({"type": "file_saved", ...}).
  virtual void report(nlohmann::json event) = 0;
};

}  // namespace kelvane_demo::agent::files
