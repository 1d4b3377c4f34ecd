#pragma once

namespace kelvane_viewer_lib::session {

// The files one connection moves, once both ends said in the version hello that they take part.
// Implemented in transfer/; the session only keeps it beside the connection and tells it when
// the connection is gone.
class ConnectionTransfers {
 public:
  virtual ~ConnectionTransfers() = default;

  // The connection ended or the session closed: every open transfer ends, partial received files
  // are removed. Called once; never waits.
  virtual void connection_ended() = 0;
};

}  // namespace kelvane_viewer_lib::session
