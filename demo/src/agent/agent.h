#pragma once

#include "agent/agent_session.h"
#include "agent/behaviour.h"
#include "agent/recorder.h"
#include "net/ws_client.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <optional>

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
  bool file_transfer = true;  // under version 2, when the viewer takes part too
  std::optional<std::filesystem::path> receive_folder;  // none: offers of files are declined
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

  // The test control's faults for file transfer, shared by every session; after a change,
  // file_controls_changed() lets held-back windows and chunks go.
  files::FileControls& file_controls() { return file_controls_; }
  void file_controls_changed();

 private:
  boost::asio::awaitable<void> keep_control_connection();
  boost::asio::awaitable<void> open_session(std::string session_id);
  std::string target(std::string_view session_id) const;

  boost::asio::any_io_executor executor_;
  AgentOptions options_;
  BehaviourFactory behaviour_;
  Recorder recorder_;
  files::FileControls file_controls_;
  // Hashes the agent's own files before they are offered; joined before the agent goes.
  boost::asio::thread_pool hashing_{1};
  std::map<std::string, std::shared_ptr<AgentSession>, std::less<>> sessions_;
  std::string latest_session_;
};

}  // namespace kelvane_demo::agent
