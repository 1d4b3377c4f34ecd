#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane_demo::server {

struct Machine {
  std::string id;
  std::string name;
  std::optional<std::string> os_info;
  std::optional<std::string> last_seen;  // ISO 8601 UTC, e.g. "2026-12-12T09:41:07Z"
  // The secret an agent presents for this machine; empty when no agent may connect for it.
  std::string agent_key;
  bool online = false;  // an agent's control connection is open
};

// The demo fleet, visible to every account: the machine of the built-in agent, one machine that
// is always offline, and made-up machines up to `count` in all (see made_up_fleet.h).
class Machines {
 public:
  explicit Machines(unsigned count = 2);

  const std::vector<Machine>& all() const { return machines_; }
  Machine* find(std::string_view id);
  void set_online(std::string_view id, bool online);
  // Called after every change of a machine's online state.
  std::function<void(const Machine&)> on_online_change;
  // Called after every change that saved() would show.
  std::function<void()> on_change;

  // When each machine was last seen ({id: last_seen}); the fleet itself is fixed.
  nlohmann::json saved() const;
  void restore(const nlohmann::json& saved);

  static constexpr std::string_view kAgentMachineId = "demo-desktop";
  static constexpr std::string_view kOfflineMachineId = "office-laptop";

 private:
  std::vector<Machine> machines_;
};

// The current time as "YYYY-MM-DDTHH:MM:SSZ", shifted by `offset_seconds`.
std::string iso_time_utc(long offset_seconds = 0);

}  // namespace kelvane_demo::server
