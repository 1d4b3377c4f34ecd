#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

namespace kelvane_viewer_lib::session {

// The remote machine's statistics as the agent last reported them.
struct RemoteStats {
  float cpu_percent = 0;
  std::uint64_t mem_used_mb = 0;
  std::uint64_t mem_total_mb = 0;
  std::uint32_t process_count = 0;

  bool operator==(const RemoteStats&) const = default;
};

// {"cpu_percent":…,"mem_used_mb":…,"mem_total_mb":…,"process_count":…} in this order;
// cpu_percent as the shortest decimal that reads back as the same 32-bit float.
nlohmann::ordered_json to_json(const RemoteStats& stats);

}  // namespace kelvane_viewer_lib::session
