// Measures the real window's command bridge with the real page: round trips of a small command
// (get_remote_stats through the dispatcher and a worker thread) beside an answer given at once on
// the window's thread (the bridge's floor), throughput of 300 KB string answers (get_frame's size),
// time from process start to the page's first scripts, and resident memory with the page loaded;
// then get_frame answers of 4 KB to 1 MB messages (a keyed session whose queue is kept topped up
// by the reader's own steps, decrypt_frame + push_frame) beside the bridge's ceiling: strings of
// the same length answered at once on the window's thread, with no backend work.
// Run under a display (xvfb-run); it prints its figures and exits.
#include "assets/embedded_page.h"
#include "bridge/dispatch.h"
#include "commands/base64.h"
#include "crypto/e2e_crypto.h"
#include "log/log.h"
#include "runtime/thread_pool.h"
#include "shell/app_context.h"
#include "shell/command_gate.h"
#include "shell/web_shell.h"
#include "shell/window_icon.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace kelvane_viewer_lib;
using Clock = std::chrono::steady_clock;

// Initialised before main() is entered, so ms_since_main() measures from one origin on a clock
// that never steps back.
const auto kMainEntered = Clock::now();
constexpr int kWarmUp = 50;
constexpr int kCalls = 1000;
constexpr int kBlobs = 200;
constexpr std::size_t kBlobSize = 300 * 1024;
// Pasted as it stands between the brackets of the script's array literal, hence text rather than
// numbers.
constexpr const char* kFrameSizes = "4096, 65536, 262144, 1048576";
// Gives 200 calls a round at 4096 and 65536 bytes (the script's upper limit), 96 at 262144 and 24
// at 1048576; the script makes at least 12.
constexpr std::size_t kRoundBytes = 24 * 1024 * 1024;  // frame bytes per size and round, at most
constexpr int kFrameRounds = 3;
constexpr std::size_t kQueueCapacity = 5;  // the frame queue start_stream installs

// The upper-case words are placeholders that main() replaces wherever they occur, so the script
// must not use them for anything else. In the loops a call is posted after the previous answer has
// arrived, so one call is in flight at a time. Ceiling and real calls alternate by round, so a
// slow drift of the machine weighs on both alike.
constexpr const char* kBenchScript = R"JS(
(function () {
  const post = (cmd, args) => window.webkit.messageHandlers.kelvane.postMessage({ cmd, args: args || {} });
  post('bench:first_script');
  document.addEventListener('DOMContentLoaded', () => post('bench:page_scripts_ran'));
  window.addEventListener('load', async () => {
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await post('bench:loaded');
    for (const cmd of ['get_remote_stats', 'bench:echo']) {
      for (let i = 0; i < WARM_UP + CALLS; i++) await post(cmd);
    }
    const started = performance.now();
    let bytes = 0;
    for (let i = 0; i < BLOBS; i++) bytes += (await post('bench:blob')).length;
    const blob_ms = performance.now() - started;
    // get_frame answers against the bridge's ceiling, alternating round by round.
    const frames = [];
    for (const size of [FRAME_SIZES]) {
      await post('bench:frames', { size });
      const calls = Math.max(12, Math.min(200, Math.floor(ROUND_BYTES / size)));
      const row = { size, calls: 0, real_ms: 0, raw_ms: 0, real_chars: 0, raw_chars: 0 };
      for (let i = 0; i < 5; i++) { await post('get_frame'); await post('bench:raw'); }
      for (let round = 0; round < FRAME_ROUNDS; round++) {
        let t = performance.now();
        for (let i = 0; i < calls; i++) row.real_chars += (await post('get_frame')).length;
        row.real_ms += performance.now() - t;
        t = performance.now();
        for (let i = 0; i < calls; i++) row.raw_chars += (await post('bench:raw')).length;
        row.raw_ms += performance.now() - t;
        row.calls += calls;
      }
      frames.push(row);
    }
    await post('bench:report', { blob_ms, bytes, frames });
  });
})();
)JS";

// The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: an empty string matches everywhere and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

struct Percentiles {
  double p50, p99, mean;
};

// The page posts a call once it has the answer to the one before, so the gap between two arrivals
// is a full round trip, seen on one clock. Needs at least kWarmUp + 2 arrivals, or there is no
// period to index or divide by.
Percentiles periods_ms(const std::vector<Clock::time_point>& arrivals) {
  std::vector<double> periods;
  // Arrivals 0 to 49 are warm-up; the first period kept runs from arrival 50 to arrival 51, so
  // neither end is a warm-up call.
  for (std::size_t i = kWarmUp + 1; i < arrivals.size(); ++i)
    periods.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
  std::sort(periods.begin(), periods.end());
  double sum = 0;
  for (double p : periods) sum += p;
  // Takes the rank rounded down, without interpolation: with 999 periods the 0.99 quantile is
  // index 988 (0.99 * 998 = 988.02).
  auto at = [&](double q) { return periods[static_cast<std::size_t>(q * (periods.size() - 1))]; };
  return {at(0.50), at(0.99), sum / periods.size()};
}

// stol skips the blanks after the label and stops at the unit. The result is 0 when the process
// has ended or its status has no such line, so it adds nothing to a sum.
long rss_kib(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// Reads the first line, without its newline; the text is empty when the entry cannot be opened, as
// when a process ends during the walk.
std::string field(const std::string& pid, const std::string& name) {
  std::ifstream in("/proc/" + pid + "/" + name);
  std::string text;
  std::getline(in, text);
  return text;
}

// Resident memory of this process and of the web view's processes it started.
void print_memory() {
  const std::string self = std::to_string(getpid());
  long total = rss_kib(self);
  std::printf("rss %-24s %7ld KiB\n", "ui process", total);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    // /proc also holds entries such as "self" and "meminfo"; processes are the ones named by
    // digits alone.
    if (!std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
    std::istringstream stat(field(pid, "stat"));
    std::string skip, ppid;
    // The line begins with pid, name, state and parent pid, so the fourth word is the parent.
    stat >> skip >> skip >> skip >> ppid;
    // Direct children count; processes started by those children do not.
    if (ppid != self) continue;
    const long rss = rss_kib(pid);
    total += rss;
    std::printf("rss %-24s %7ld KiB\n", field(pid, "comm").c_str(), rss);
  }
  // Pages shared between processes are in the resident size of each, so the total counts them more
  // than once.
  std::printf("rss %-24s %7ld KiB\n", "total", total);
}

// Milliseconds since the kernel started this process (clock ticks of /proc/self/stat).
double ms_since_process_start() {
  std::istringstream stat(field("self", "stat"));
  std::string skip;
  // Field 22 is the start time, in clock ticks since boot.
  for (int i = 0; i < 21; ++i) stat >> skip;
  unsigned long long start_ticks = 0;
  stat >> start_ticks;
  timespec now{};
  // The boot clock includes time spent suspended, as the start time does; a monotonic clock would
  // come out short after a suspend.
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double now_ms = now.tv_sec * 1e3 + now.tv_nsec / 1e6;
  // At 100 ticks per second, 123456 ticks are 1234560 ms, and the result is no finer than 10 ms.
  return now_ms - start_ticks * 1e3 / sysconf(_SC_CLK_TCK);
}

double ms_since_main(Clock::time_point at) {
  return std::chrono::duration<double, std::milli>(at - kMainEntered).count();
}

// Blocks the calling thread until the task ends and rethrows what it throws. Call it from outside
// the pool: a worker waiting here could hold up the very task it waits for.
template <typename T>
T run_on_pool(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(runtime::pool(), std::move(task), boost::asio::use_future).get();
}

// A keyed session whose frame queue holds messages of one size, and the agent that seals them.
// Every get_frame call is matched by one more message opened and queued on the pool, as the
// reader task would, so the page never waits for a message and the queue never overflows.
class FrameSource {
 public:
  explicit FrameSource(session::SessionState state) : state_(std::move(state)) {}

  // Sets up a new keyed session with messages of `size` bytes (a video message).
  void start(std::size_t size) {
    run_on_pool(state_.close());
    agent_ = std::make_unique<crypto::E2ECrypto>();
    // Both sides must have derived the shared key from the other's public key before the message
    // is sealed and opened below.
    const auto viewer_key = run_on_pool(state_.init_crypto());
    run_on_pool(state_.derive_shared_key(agent_->public_key()));
    agent_->derive_shared_key(viewer_key);
    run_on_pool(state_.set_frame_channel(session::make_frame_channel(kQueueCapacity)));
    std::vector<std::uint8_t> message(size);
    // The cast keeps the low 8 bits: 7, 138, 13 and so on. As 131 is odd, 256 bytes in a row hold
    // 256 different values.
    for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<std::uint8_t>(i * 131 + 7);
    // Replaces the 7 that the pattern put there, and requires a size of at least 1.
    message[0] = 0x01;
    // Sealed once, before the page starts timing; the same envelope is then opened again for each
    // queued message. Sharing it lets a task still running keep the old envelope when start() sets
    // a new one.
    envelope_ = std::make_shared<const std::vector<std::uint8_t>>(*agent_->encrypt(message));
    raw_text_ = commands::encode_base64(message);
    for (std::size_t i = 0; i < kQueueCapacity; ++i) run_on_pool(queue_one(state_, envelope_));
  }
  void queue_another() {
    boost::asio::co_spawn(runtime::pool(), queue_one(state_, envelope_), boost::asio::detached);
  }
  // What get_frame answers, ready-made: the ceiling's answer.
  const std::string& raw_text() const { return raw_text_; }

 private:
  // Static, with parameters by value, so the coroutine owns what it uses after queue_another() has
  // returned. A message that does not open is not queued.
  static boost::asio::awaitable<void> queue_one(session::SessionState state,
                                               std::shared_ptr<const std::vector<std::uint8_t>> envelope) {
    if (auto plaintext = co_await state.decrypt_frame(*envelope)) co_await state.push_frame(std::move(*plaintext));
  }

  session::SessionState state_;
  std::unique_ptr<crypto::E2ECrypto> agent_;
  std::shared_ptr<const std::vector<std::uint8_t>> envelope_;
  std::string raw_text_;
};

void print_frames(const nlohmann::json& frames) {
  std::printf("\nget_frame through the window's bridge vs its ceiling (same-length strings answered on the\n"
              "window's thread, no backend work); MB/s of message bytes, calls per second:\n");
  std::printf("%8s %6s | %9s %9s | %9s %9s | %6s | %s\n", "message", "calls", "frame MB/s", "calls/s",
              "ceil MB/s", "calls/s", "ratio", "goal >=0.8");
  for (const auto& row : frames) {
    const double size = row.value("size", 0.0), calls = row.value("calls", 0.0);
    const double real_s = row.value("real_ms", 0.0) / 1e3, raw_s = row.value("raw_ms", 0.0) / 1e3;
    // Base64 turns 3 bytes, or a last part of them, into 4 characters: 4096 bytes give 4 * 1366 =
    // 5464, and 600 calls give 3278400. A row with a missing key or a short answer fails the
    // comparison.
    const double expected_chars = 4 * std::ceil(size / 3) * calls;
    if (row.value("real_chars", 0.0) != expected_chars || row.value("raw_chars", 0.0) != expected_chars) {
      std::printf("%8.0f: answers of the wrong length\n", size);
      continue;
    }
    // Both sides made the same number of calls of the same length, so the inverse ratio of times
    // is the ratio of throughputs: 1.7 s against 2.0 s gives 0.85.
    const double ratio = raw_s / real_s;
    std::printf("%6.0f KB %6.0f | %9.1f %9.1f | %9.1f %9.1f | %6.2f | %s\n", size / 1024, calls,
                size * calls / real_s / 1e6, calls / real_s, size * calls / raw_s / 1e6, calls / raw_s, ratio,
                ratio >= 0.8 ? "met" : "MISSED");
  }
}

}  // namespace

int main() {
  log::install(log::Output::standard_error);
  // The two readings are taken together, so their difference is the fixed offset from exec to
  // kMainEntered: 60 ms less 20 ms is 40 ms. Adding it to a time after main() gives the time after
  // exec.
  const double process_to_main = ms_since_process_start() - ms_since_main(Clock::now());
  const auto context = shell::build_app_context(assets::embedded_page(), shell::window_icon_rgba());
  // Given to both the dispatcher and the frame source: get_frame has to find the messages that the
  // frame source queues.
  const session::SessionState state;
  const bridge::Dispatcher dispatcher{state};
  FrameSource frame_source{state};

  std::vector<Clock::time_point> small, echo, blobs;
  // Reserved ahead so that growing the vectors does not disturb the periods being measured.
  small.reserve(kWarmUp + kCalls);
  echo.reserve(kWarmUp + kCalls);

  shell::WebShellHooks hooks;
  hooks.serve_page = [page = context.page](std::string_view path) { return shell::serve_page_file(page, path); };
  hooks.page_scripts = {replace_all(replace_all(replace_all(kBenchScript, "WARM_UP", std::to_string(kWarmUp)),
                                                "CALLS", std::to_string(kCalls)),
                                    "BLOBS", std::to_string(kBlobs))};
  hooks.page_scripts[0] = replace_all(replace_all(replace_all(hooks.page_scripts[0], "FRAME_SIZES", kFrameSizes),
                                                  "ROUND_BYTES", std::to_string(kRoundBytes)),
                                      "FRAME_ROUNDS", std::to_string(kFrameRounds));
  hooks.on_command = [&](std::string_view name, nlohmann::json args, bridge::Responder reply) {
    // Taken before any other work, so the handler's own cost falls into the period that follows.
    const auto now = Clock::now();
    if (name == "bench:first_script" || name == "bench:page_scripts_ran") {
      std::printf("%-34s %8.1f ms after main() (%.0f ms after exec)\n", std::string(name).c_str(),
                  ms_since_main(now), ms_since_main(now) + process_to_main);
      reply(bridge::Outcome::success());
    } else if (name == "bench:loaded") {
      print_memory();
      reply(bridge::Outcome::success());
    } else if (name == "bench:echo") {
      echo.push_back(now);
      reply(bridge::Outcome::success());
    } else if (name == "bench:blob") {
      blobs.push_back(now);
      // The string is built and answered on a worker, after this handler has returned, so the task
      // holds its own copy of the responder.
      boost::asio::post(runtime::pool(), [reply] { reply(bridge::Outcome::success(std::string(kBlobSize, 'A'))); });
    } else if (name == "bench:frames") {
      // Holds the window's thread until the session is keyed and the queue full; the page awaits
      // the answer before it starts its timer.
      frame_source.start(args.value("size", std::size_t{4096}));
      reply(bridge::Outcome::success());
    } else if (name == "bench:raw") {
      reply(bridge::Outcome::success(frame_source.raw_text()));
    } else if (name == "bench:report") {
      const auto round_trip = periods_ms(small), floor = periods_ms(echo);
      std::printf("round trip get_remote_stats (n=%d)  p50 %.3f ms  p99 %.3f ms  mean %.3f ms\n", kCalls,
                  round_trip.p50, round_trip.p99, round_trip.mean);
      std::printf("floor: answered on the window thread  p50 %.3f ms  p99 %.3f ms  mean %.3f ms\n", floor.p50,
                  floor.p99, floor.mean);
      std::printf("ratio p50 %.2f\n", round_trip.p50 / floor.p50);
      // The page counts characters, one byte each here: 200 * 307200 = 61440000, which in 600 ms
      // would be 102.4 MB/s and 3 ms each.
      const double seconds = args.value("blob_ms", 0.0) / 1e3;
      const double bytes = args.value("bytes", 0.0);
      std::printf("300 KB answers: %d in %.1f ms, %.1f MB/s, %.2f ms each\n", kBlobs, seconds * 1e3,
                  bytes / seconds / 1e6, seconds * 1e3 / kBlobs);
      print_frames(args.value("frames", nlohmann::json::array()));
      // _exit() does not flush stdio, so the figures must be written out first. It also skips
      // destructors, ending the process at once while the web view and the pool are still running.
      std::fflush(stdout);
      _exit(0);
    } else {
      if (name == "get_remote_stats") small.push_back(now);
      if (name == "get_frame") frame_source.queue_another();
      // Commands that the page itself sends come this way too and are answered by the ordinary
      // route.
      shell::route_command(dispatcher, name, std::move(args), reply);
    }
  };
  // A finished run leaves through _exit() in the report, so coming back from here means that no
  // report arrived.
  const std::string error = shell::run_web_shell(context, std::move(hooks), false);
  std::fprintf(stderr, "window_bridge_bench: %s\n", error.c_str());
  return 1;
}
