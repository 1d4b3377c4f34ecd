#pragma once

#include <cstdint>
#include <optional>

namespace kelvane_demo::agent::media {

struct SystemFigures {
  std::uint32_t cpu_hundredths = 0;  // processor load since the previous sample, 0..10000
  std::uint64_t mem_used_mb = 0;
  std::uint64_t mem_total_mb = 0;
  std::uint32_t process_count = 0;
};

// This machine's figures from /proc: load between two calls, memory in use (total minus
// available), and the number of processes.
class SystemStats {
 public:
  SystemFigures sample();

 private:
  std::uint64_t last_total_ = 0;
  std::uint64_t last_idle_ = 0;
};

}  // namespace kelvane_demo::agent::media
