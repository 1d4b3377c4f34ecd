#pragma once

#include "support/demo_server_process.h"

#include <chrono>
#include <string>
#include <thread>

namespace kelvane_viewer_lib::test_support {

// Waits until the demo server lists its built-in agent's machine as online: the agent connects
// shortly after the server starts listening, and sessions on its machine need it. Plain HTTP
// servers only. Whether it came online within `limit`.
inline bool wait_for_demo_agent(const testing::DemoServerProcess& server, const std::string& token,
                                std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto machines = server.request("GET", "/api/machines", {}, token).json();
    if (machines.is_array()) {
      for (const auto& machine : machines) {
        if (machine.value("id", "") == testing::kDemoAgentMachine && machine.value("is_online", false)) {
          return true;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace kelvane_viewer_lib::test_support
