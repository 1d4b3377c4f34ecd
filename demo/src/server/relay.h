#pragma once

#include "net/ws_link.h"
#include "server/machines.h"
#include "server/sessions.h"

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace kelvane_demo::server {

// Pairs each session's viewer connection with a connection from the machine's agent and passes
// binary messages between them unchanged, in order.
//
// The agent keeps a control connection per machine. When a viewer connects, the relay tells the
// agent {"type":"session","session_id":…} over it; the agent then opens a session connection,
// and what the viewer sent meanwhile is handed over first. When either side goes, the other is
// closed with a close frame after what was queued for it. A newer viewer for the same session
// replaces the older pairing (both of its connections are closed).
//
// Runs on the server's one network thread.
class Relay {
 public:
  Relay(boost::asio::any_io_executor executor, Machines& machines);
  ~Relay();

  bool agent_connected(std::string_view machine_id) const;
  // A session whose current viewer still waits for its agent connection.
  bool awaits_agent(std::string_view session_id, std::string_view machine_id) const;

  void attach_agent_control(std::string machine_id, std::shared_ptr<net::WsLink> link);
  void attach_viewer(const Session& session, std::shared_ptr<net::WsLink> link);
  void attach_agent_session(std::string session_id, std::shared_ptr<net::WsLink> link);

  // Closes the viewer connection of a session (the latest paired one when empty) as the
  // server itself would; false when there is none.
  bool close_viewer(std::string_view session_id, net::CloseMode mode);

  // Fault injection for the test control, on a session's viewer connection (the latest paired
  // one when `session_id` is empty).
  enum class Control { done, no_viewer, not_supported };
  // Stops relaying towards the viewer (agent messages are dropped, and nothing at all is written
  // to the viewer, pongs included) and/or towards the agent (viewer messages are dropped). The
  // sockets stay open.
  Control silence(std::string_view session_id, bool to_viewer, bool to_agent);
  // Stops reading from the viewer's socket: its writes stall once the buffers are full.
  Control stall(std::string_view session_id);
  // Lifts silence and stall.
  Control resume(std::string_view session_id);
  // When this session's viewer is next replaced by a newer connection, the older connection is
  // kept open (neither read nor relayed) instead of being closed, for send_late_key().
  Control keep_replaced_viewer(std::string_view session_id);
  // Sends `message` on the kept older viewer connection, then closes it with a close frame;
  // false when no connection was kept.
  bool send_late_key(std::string_view session_id, net::Bytes message);
  // [{session_id, machine_id, viewer_connected, agent_connected}] for the test control.
  nlohmann::json describe() const;

  struct Pairing;

 private:
  void end(const std::shared_ptr<Pairing>& pairing, std::string_view why, bool close_viewer = true);
  std::shared_ptr<Pairing> pairing_of(std::string_view session_id) const;
  Control apply_holds(Pairing& pairing);

  boost::asio::any_io_executor executor_;
  Machines& machines_;
  std::map<std::string, std::shared_ptr<net::WsLink>, std::less<>> controls_;
  std::map<std::string, std::shared_ptr<Pairing>, std::less<>> pairings_;
  std::map<std::string, std::shared_ptr<net::WsLink>, std::less<>> kept_viewers_;
  std::string latest_session_;
  std::uint64_t next_serial_ = 1;
};

}  // namespace kelvane_demo::server
