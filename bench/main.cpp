// Runs every benchmark and prints one table. Each figure stands beside its floor, measured in
// the same run, and the ratio floor/path says what fraction of the floor's speed the real path
// reaches (1.0 = as fast as the floor; above 1 the path gains from using both cores).
//
//   kv_bench                    the full run (a few minutes)
//   kv_bench --smoke            a few frames and sends per case, only to show that everything runs
//   kv_bench --only frame|input|e2e   one part only (with or without --smoke)

#include "end_to_end_bench.h"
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

// Returns the text after the colon on the first "model name" line. If the file can't be opened or
// has no such line, the loop ends without a match and the result is "unknown".
std::string cpu_model() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test. The +2 steps over the colon and the space after it.
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

// Integer division drops the remainder, so 65536 gives "64 KB" but 1536 gives "1 KB". The labels
// are exact only for whole multiples of the unit.
std::string size_label(std::size_t bytes) {
  if (bytes >= 1024 * 1024) return fmt::format("{} MB", bytes / (1024 * 1024));
  if (bytes >= 1024) return fmt::format("{} KB", bytes / 1024);
  return fmt::format("{} B", bytes);
}

void print_frame_path(const std::vector<bench::FramePathRow>& rows) {
  fmt::print(
      "\nFrame path: envelope -> decrypt_frame -> push_frame | get_frame (next_frame -> base64),\n"
      "page side running concurrently; floor: EVP AES-256-GCM open + EVP_EncodeBlock, one thread.\n"
      "Microseconds per frame (median of rounds); ratio = floor / path. The goal is judged on the CPU\n"
      "ratio: the path's CPU time counts both of its threads, so it never flatters the path, while the\n"
      "wall clock of a shared machine mostly measures the other work on it. Piece columns: CPU time.\n\n");
  // The column widths here must match those in the row format below, or the headings drift away
  // from their figures.
  fmt::print("{:>8} {:>6} | {:>9} {:>9} {:>6} | {:>9} {:>9} {:>6} | {:>8} {:>8} | {:>8} {:>8} | {}\n",
             "envelope", "frames", "floor", "path", "ratio", "floorCPU", "pathCPU", "ratio",
             "EVPopen", "decrypt", "EVPb64", "ourb64", "goal >=0.8");
  for (const auto& row : rows) {
    const double wall_ratio = row.floor_us / row.path_us;
    const double cpu_ratio = row.floor_cpu_us / row.path_cpu_us;
    // Envelopes under 64 KB show their ratios but are not judged, so of the default sizes 128 and
    // 4096 get a dash. From 64 KB up, a floor of 45 us CPU against a path of 50 gives 0.9 and is
    // met; 30 against 50 gives 0.6 and is missed.
    const char* goal = row.envelope_size < 64 * 1024 ? "-" : (cpu_ratio >= 0.8 ? "met" : "MISSED");
    fmt::print("{:>8} {:>6} | {:>9.2f} {:>9.2f} {:>6.2f} | {:>9.2f} {:>9.2f} {:>6.2f} | {:>8.2f} {:>8.2f} | {:>8.2f} {:>8.2f} | {}\n",
               size_label(row.envelope_size), row.frames_per_run, row.floor_us, row.path_us,
               wall_ratio, row.floor_cpu_us, row.path_cpu_us, cpu_ratio, row.open_floor_us,
               row.open_path_us, row.base64_floor_us, row.base64_path_us, goal);
  }
}

// Prints a single row with no goal column. The p99 ratio divides one side's p99 by the other's; it
// is not a percentile of per-send ratios, since the sends of the two sides are not paired.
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

void print_end_to_end(const bench::EndToEndResult& result) {
  fmt::print(
      "\nEnd to end on loopback: demo media agent (OpenH264) -> demo server relay -> headless viewer,\n"
      "get_frame one call at a time as the page's fetch loop does. Latency: the agent's send stamp\n"
      "(just before sealing) -> the get_frame answer read from the viewer's output, in ms. missing:\n"
      "gaps in the agent's frame numbers in the window; agentDrop: frames the agent itself dropped\n"
      "(its count for the whole stream). p99 !key: the p99 of the frames that are not key frames.\n"
      "floor: the same stream received by a bare client in this process (WebSocket client + cipher;\n"
      "no session state, queue, base64, JSON or pipe), just before. CPU: the viewer process alone,\n"
      "% of one core.\n\n");
  // A skipped run has no figures to show, so the reason replaces both the table and the idle line.
  // It is not treated as an error: main still returns 0.
  if (!result.skipped.empty()) {
    fmt::print("skipped: {}\n", result.skipped);
    return;
  }
  fmt::print("{:>9} {:>3} | {:>6} {:>7} {:>7} {:>9} | {:>7} {:>7} {:>7} {:>7} | {:>9} {:>9} | {:>7} {:>7} {:>6} | {}\n",
             "picture", "fps", "msgs/s", "video/s", "missing", "agentDrop", "lat p50", "lat p99", "p99 !key", "lat max",
             "floor p50", "floor p99", "CPU %", "RSS MiB", "peak", "goal p99<=2ms");
  // The goal is judged on the p99 over all frames, key frames included, and not on the "p99 !key"
  // column beside it. Exactly 2.0 ms still counts as met.
  for (const auto& row : result.rows) {
    fmt::print("{:>9} {:>3} | {:>6.1f} {:>7.1f} {:>7} {:>9} | {:>7.2f} {:>7.2f} {:>7.2f} {:>7.2f} | {:>9.2f} {:>9.2f} | {:>7.1f} {:>7.1f} {:>6.1f} | {}\n",
               fmt::format("{}x{}", row.width, row.height), row.fps, row.messages_per_s, row.video_per_s,
               row.video_missing, row.agent_dropped, row.latency_p50_ms, row.latency_p99_ms, row.delta_p99_ms,
               row.latency_max_ms, row.floor_p50_ms, row.floor_p99_ms, row.viewer_cpu_percent,
               row.viewer_rss_mib, row.viewer_peak_rss_mib,
               row.latency_p99_ms <= 2.0 ? "met" : "MISSED");
  }
  // The idle session is measured apart from the picture rows and gets its own line. Its limit is
  // strict: 0.5 % CPU is already a miss.
  fmt::print("idle session (keyed, one get_frame waiting, nothing sent): viewer CPU {:.2f} % over {:.1f} s, "
             "RSS {:.1f} MiB | goal near zero: {}\n",
             result.idle.viewer_cpu_percent, result.idle.seconds, result.idle.viewer_rss_mib,
             result.idle.viewer_cpu_percent < 0.5 ? "met" : "MISSED");
}

}  // namespace

// Returns 0 when the chosen parts ran, 1 when one of them threw and 2 for bad arguments. A missed
// goal appears only in the printed tables and leaves the exit code at 0.
int main(int argc, char** argv) {
  bool smoke = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      // Takes the following argument as the value and moves past it, so the loop doesn't read it
      // as an option. An --only at the very end has no value, fails the bounds test and lands in
      // the usage message. If the option is repeated, the last value wins.
      only = argv[++i];
    } else {
      fmt::print(stderr, "usage: kv_bench [--smoke] [--only frame|input|e2e]\n");
      return 2;
    }
  }
  // With no --only given the string stays empty and each part runs.
  const auto runs = [&only](const char* part) { return only.empty() || only == part; };
  bench::FramePathSettings frame_settings;
  bench::InputPathSettings input_settings;
  bench::EndToEndSettings end_to_end_settings;
  // Only the amounts of work shrink. The frame benchmark keeps its full list of envelope sizes, so
  // each size is still exercised, and the input benchmark sends 20 warm-up and 20 counted messages
  // per side.
  if (smoke) {
    // Replaces the whole list of pictures with one small case, where the lines below just lower
    // single values.
    end_to_end_settings.pictures = {{320, 240, 30}};
    end_to_end_settings.warm_up_seconds = 0.3;
    end_to_end_settings.measure_seconds = 0.5;
    end_to_end_settings.idle_settle_seconds = 0.1;
    end_to_end_settings.idle_seconds = 0.2;
    frame_settings.bytes_per_run = 1024 * 1024;
    frame_settings.min_frames = 4;
    frame_settings.max_frames = 200;
    frame_settings.rounds = 1;
    input_settings.sends_per_round = 20;
    input_settings.rounds = 1;
  }
  try {
    fmt::print("Kelvane Viewer benchmarks{}\n", smoke ? " (smoke run: figures are meaningless)" : "");
    // gmtime converts to UTC whatever the machine's time zone. The CPU count may be printed as 0,
    // which is what the standard library returns when it can't tell.
    fmt::print("date {:%Y-%m-%d %H:%M} UTC, {} CPUs ({}), {}\n",
               fmt::gmtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())),
               std::thread::hardware_concurrency(), cpu_model(),
               "shared machine: compare ratios, not absolute times");
    // The parts run one after another, so none disturbs the timing of the next, and each table is
    // printed before the next part starts. If a later part throws, the tables already printed
    // remain.
    if (runs("frame")) print_frame_path(bench::run_frame_path(frame_settings));
    if (runs("input")) print_input_path(bench::run_input_path(input_settings));
    if (runs("e2e")) print_end_to_end(bench::run_end_to_end(end_to_end_settings));
  } catch (const std::exception& error) {
    // Errors go to stderr, so output redirected from stdout holds only the header and the tables.
    fmt::print(stderr, "benchmark failed: {}\n", error.what());
    return 1;
  }
  return 0;
}
