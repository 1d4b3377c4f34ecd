/*
 * Derives each machine from its index alone, without randomness, so ids, names, systems and online
 * flags repeat on every start. Only the last-seen times move, as they are counted back from now.
 */
#include "server/made_up_fleet.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace kelvane_demo::server {

namespace {

constexpr std::array<std::string_view, 8> kRoles = {"Workstation", "Build Server", "Render Node", "Kiosk",
                                                     "Laptop",      "Media PC",     "File Server", "Lab PC"};
constexpr std::array<std::string_view, 10> kSites = {"Berlin", "Lyon",    "Austin",  "Osaka", "Lisbon",
                                                     "Oslo",   "Toronto", "Nairobi", "Quito", "Perth"};
constexpr std::array<std::string_view, 5> kSystems = {"Windows 11 Pro 23H2", "Ubuntu 24.04 LTS", "macOS 14.5",
                                                      "Debian GNU/Linux 12", "Windows 10 Enterprise 22H2"};

}  // namespace

std::vector<Machine> made_up_fleet(unsigned count) {
  std::vector<Machine> fleet;
  fleet.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    char id[24];
    std::snprintf(id, sizeof id, "fleet-%04u", i + 1);
    char number[16];
    std::snprintf(number, sizeof number, "%03u", i + 1);
    Machine machine;
    machine.id = id;
    // The role changes with each machine and the site after every eight. Index 17 gives role 1 and
    // site 2: "Build Server Austin 018". Role and site pairs repeat after 80 machines, and the
    // number keeps names distinct.
    machine.name = std::string(kRoles[i % kRoles.size()]) + " " + std::string(kSites[(i / kRoles.size()) % kSites.size()]) +
                   " " + number;
    machine.os_info = std::string(kSystems[i % kSystems.size()]);
    // Indexes 0, 3, 6 and so on are online and get no last-seen time. Index 1 is offline and was
    // seen 1 + 37 = 38 hours ago.
    machine.online = i % 3 == 0;
    // Offline ones were last seen between one hour and about three weeks ago.
    if (!machine.online) machine.last_seen = iso_time_utc(-3600L * static_cast<long>(1 + (i * 37) % 500));
    fleet.push_back(std::move(machine));
  }
  return fleet;
}

}  // namespace kelvane_demo::server
