/*
 * Holds the fleet in a vector that is filled once, by the constructor, and never grows afterwards,
 * so pointers from find stay valid. Later changes touch only the online flag and the last-seen
 * time, which saved and restore carry through JSON keyed by machine id.
 */
#include "server/machines.h"

#include "server/made_up_fleet.h"

#include "util/random.h"

#include <nlohmann/json.hpp>
#include <sys/utsname.h>

#include <algorithm>
#include <ctime>

namespace kelvane_demo::server {

namespace {

std::string local_os_description() {
  struct utsname name {};
  if (uname(&name) != 0) return "Linux";
  return std::string(name.sysname) + " " + name.release + " (" + name.machine + ")";
}

}  // namespace

std::string iso_time_utc(long offset_seconds) {
  const std::time_t when = std::time(nullptr) + offset_seconds;
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

Machines::Machines(unsigned count) {
  machines_.push_back(Machine{std::string(kAgentMachineId), "Demo Desktop", local_os_description(),
                              std::nullopt, util::random_hex(32), false});
  // The offset is 264,225 seconds: 3 days, 1 hour, 23 minutes and 45 seconds ago.
  machines_.push_back(Machine{std::string(kOfflineMachineId), "Office Laptop",
                              "Windows 11 Pro 23H2", iso_time_utc(-3 * 24 * 3600 - 5025), "",
                              false});
  // The subtraction is unsigned and would wrap for a count of 0 or 1, so it needs this guard. The
  // two fixed machines exist whatever the count; a count of 5 adds three.
  if (count > machines_.size()) {
    for (Machine& machine : made_up_fleet(count - static_cast<unsigned>(machines_.size()))) {
      machines_.push_back(std::move(machine));
    }
  }
}

Machine* Machines::find(std::string_view id) {
  auto found = std::find_if(machines_.begin(), machines_.end(),
                            [&](const Machine& machine) { return machine.id == id; });
  return found == machines_.end() ? nullptr : &*found;
}

void Machines::set_online(std::string_view id, bool online) {
  if (Machine* machine = find(id)) {
    // Both fields are updated before the callbacks run, so these see the new state. An unknown id
    // does nothing, while repeating the current state still renews the time and calls them.
    machine->online = online;
    machine->last_seen = iso_time_utc();
    if (on_online_change) on_online_change(*machine);
    if (on_change) on_change();
  }
}

nlohmann::json Machines::saved() const {
  auto seen = nlohmann::json::object();
  for (const Machine& machine : machines_) {
    if (machine.last_seen) seen[machine.id] = *machine.last_seen;
  }
  return seen;
}

void Machines::restore(const nlohmann::json& saved) {
  if (!saved.is_object()) return;
  for (Machine& machine : machines_) {
    auto found = saved.find(machine.id);
    // Saved ids that are not in the fleet are ignored, and a missing or non-string value leaves
    // the machine's time as it was.
    if (found != saved.end() && found->is_string()) machine.last_seen = found->get<std::string>();
  }
}

}  // namespace kelvane_demo::server
