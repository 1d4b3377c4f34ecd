// Runs every benchmark and prints one table. Each figure stands beside its floor, measured in
// the same run, and the ratio floor/path says what fraction of the floor's speed the real path
// reaches (1.0 = as fast as the floor; above 1 the path gains from using both cores).
//
//   kv_bench           the full run (about a minute)
//   kv_bench --smoke   a few frames and sends per case, only to show that everything runs

#include "frame_path_bench.h"
#include "input_path_bench.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <thread>

namespace bench = kelvane_viewer_lib::bench;

namespace {

std::string cpu_model() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

std::string size_label(std::size_t bytes) {
  if (bytes >= 1024 * 1024) return fmt::format("{} MB", bytes / (1024 * 1024));
  if (bytes >= 1024) return fmt::format("{} KB", bytes / 1024);
  return fmt::format("{} B", bytes);
}

void print_frame_path(const std::vector<bench::FramePathRow>& rows) {
  fmt::print(
      "\nFrame path: envelope -> decrypt_frame -> push_frame | get_frame (next_frame -> base64),\n"
      "page side running concurrently; floor: EVP AES-256-GCM open + EVP_EncodeBlock, one thread.\n"
      "Times in microseconds per frame (median of rounds); ratio = floor / path.\n\n");
  fmt::print("{:>8} {:>6} | {:>9} {:>9} {:>6} | {:>9} {:>9} {:>6} | {:>8} {:>8} | {:>8} {:>8} | {}\n",
             "envelope", "frames", "floor", "path", "ratio", "floorCPU", "pathCPU", "ratio",
             "EVPopen", "decrypt", "EVPb64", "ourb64", "goal >=0.8");
  for (const auto& row : rows) {
    const double wall_ratio = row.floor_us / row.path_us;
    const double cpu_ratio = row.floor_cpu_us / row.path_cpu_us;
    const char* goal = row.envelope_size < 64 * 1024 ? "-" : (wall_ratio >= 0.8 ? "met" : "MISSED");
    fmt::print("{:>8} {:>6} | {:>9.2f} {:>9.2f} {:>6.2f} | {:>9.2f} {:>9.2f} {:>6.2f} | {:>8.2f} {:>8.2f} | {:>8.2f} {:>8.2f} | {}\n",
               size_label(row.envelope_size), row.frames_per_run, row.floor_us, row.path_us,
               wall_ratio, row.floor_cpu_us, row.path_cpu_us, cpu_ratio, row.open_floor_us,
               row.open_path_us, row.base64_floor_us, row.base64_path_us, goal);
  }
}

void print_input_path(const bench::InputPathRow& row) {
  fmt::print(
      "\nInput path: send_input (seal + send_binary) until the bytes are written to a loopback\n"
      "WebSocket; floor: a bare Beast async_write of the same envelope from the stream's strand.\n"
      "Microseconds per send over {} sends each; ratio = floor / path.\n\n",
      row.sends);
  fmt::print("{:>7} {:>8} | {:>9} {:>9} | {:>9} {:>9} | {:>9} {:>9}\n", "message", "envelope",
             "bare p50", "bare p99", "path p50", "path p99", "ratio p50", "ratio p99");
  fmt::print("{:>7} {:>8} | {:>9.2f} {:>9.2f} | {:>9.2f} {:>9.2f} | {:>9.2f} {:>9.2f}\n",
             size_label(row.message_size), size_label(row.envelope_size), row.bare_p50_us,
             row.bare_p99_us, row.path_p50_us, row.path_p99_us, row.bare_p50_us / row.path_p50_us,
             row.bare_p99_us / row.path_p99_us);
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  bench::FramePathSettings frame_settings;
  bench::InputPathSettings input_settings;
  if (smoke) {
    frame_settings.bytes_per_run = 1024 * 1024;
    frame_settings.min_frames = 4;
    frame_settings.max_frames = 200;
    frame_settings.rounds = 1;
    input_settings.sends_per_round = 20;
    input_settings.rounds = 1;
  }
  try {
    fmt::print("Kelvane Viewer benchmarks{}\n", smoke ? " (smoke run: figures are meaningless)" : "");
    fmt::print("date {:%Y-%m-%d %H:%M} UTC, {} CPUs ({}), {}\n",
               fmt::gmtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())),
               std::thread::hardware_concurrency(), cpu_model(),
               "shared machine: compare ratios, not absolute times");
    print_frame_path(bench::run_frame_path(frame_settings));
    print_input_path(bench::run_input_path(input_settings));
  } catch (const std::exception& error) {
    fmt::print(stderr, "benchmark failed: {}\n", error.what());
    return 1;
  }
  return 0;
}
