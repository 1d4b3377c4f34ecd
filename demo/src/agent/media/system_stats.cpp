/*
 * Reads processor, memory and process figures from Linux's /proc. Processor load comes from
 * counters that grow from boot, so sample() keeps the previous totals and reports the difference;
 * memory and process counts stand alone in each call.
 */
#include "agent/media/system_stats.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kelvane_demo::agent::media {

namespace {

std::uint64_t meminfo_kb(const std::string& text, const std::string& key) {
  const auto at = text.find(key + ":");
  // A missing key, or an unreadable file, counts as 0.
  if (at == std::string::npos) return 0;
  std::istringstream in(text.substr(at + key.size() + 1));
  std::uint64_t value = 0;
  in >> value;
  return value;
}

std::uint32_t count_processes() {
  std::uint32_t count = 0;
  std::error_code ec;
  // With the error code, a /proc that can't be opened yields an empty range instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) ++count;
  }
  return count;
}

}  // namespace

SystemFigures SystemStats::sample() {
  SystemFigures figures;
  std::ifstream stat("/proc/stat");
  std::string cpu;
  std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  if (stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal && cpu == "cpu") {
    const std::uint64_t total = user + nice + system + idle + iowait + irq + softirq + steal;
    const std::uint64_t idle_all = idle + iowait;
    // The first call has nothing to compare with and leaves the load at 0. Later, 400 more ticks
    // of which 300 idle give 100 * 10000 / 400 = 2500, or 25.00%.
    if (last_total_ != 0 && total > last_total_) {
      const std::uint64_t busy = (total - last_total_) - (idle_all - last_idle_);
      figures.cpu_hundredths = static_cast<std::uint32_t>(busy * 10000 / (total - last_total_));
    }
    last_total_ = total;
    last_idle_ = idle_all;
  }
  std::ifstream meminfo("/proc/meminfo");
  std::stringstream text;
  text << meminfo.rdbuf();
  const std::uint64_t total_kb = meminfo_kb(text.str(), "MemTotal");
  const std::uint64_t available_kb = meminfo_kb(text.str(), "MemAvailable");
  figures.mem_total_mb = total_kb / 1024;
  // The min keeps the unsigned subtraction from wrapping.
  figures.mem_used_mb = (total_kb - std::min(total_kb, available_kb)) / 1024;
  figures.process_count = count_processes();
  return figures;
}

}  // namespace kelvane_demo::agent::media
