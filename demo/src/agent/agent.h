#pragma once

#include "agent/agent_session.h"
#include "agent/behaviour.h"
#include "agent/recorder.h"
#include "net/ws_client.h"

#include <boost/asio/any_io_executor.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace kelvane_demo::agent {

struct AgentOptions {
  net::WsEndpoint server;
  std::string machine_id;
  std::string agent_key;
  bool record = false;  // keep the received-message log for the test control
  int protocol_version = 2;  // 1: ignore the viewer's version offer, as older agents do
};

// The agent of one machine: keeps a control connection to the server and opens a session
// connection for every session the server announces on it. Network thread only.
class Agent {
 public:
  Agent(boost::asio::any_io_executor executor, AgentOptions options, BehaviourFactory behaviour);

  // Connects, and reconnects a second after the control connection is lost.
  void start();

  Recorder& recorder() { return recorder_; }
  // Whether new sessions send the agent's key message as soon as they connect (default true).
  bool send_key_at_once = true;

  // The session with this id, or the latest one when empty; null when there is none.
  std::shared_ptr<AgentSession> session(std::string_view session_id) const;

 private:
  boost::asio::awaitable<void> keep_control_connection();
  boost::asio::awaitable<void> open_session(std::string session_id);
  std::string target(std::string_view session_id) const;

  boost::asio::any_io_executor executor_;
  AgentOptions options_;
  BehaviourFactory behaviour_;
  Recorder recorder_;
  std::map<std::string, std::shared_ptr<AgentSession>, std::less<>> sessions_;
  std::string latest_session_;
};

}  // namespace kelvane_demo::agent
