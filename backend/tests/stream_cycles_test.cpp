// Two hundred streams started and stopped one after another must not leave anything behind:
// open descriptors, threads and memory are read from /proc before and after and printed.

// Runs against the demo server started by the shared test support.
#include "commands/stream.h"
#include "session/session_state.h"
#include "support/command_runner.h"
#include "support/demo_agent_online.h"
#include "support/demo_server_process.h"
#include "support/sanitizer_memory.h"
#include "support/stream_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace kelvane_viewer_lib {
namespace {

using test_support::run_command;

using test_support::kFreedMemoryIsKept;
using test_support::StreamLog;

struct Usage {
  std::size_t open_fds = 0;
  std::size_t threads = 0;
  std::size_t resident_kib = 0;
};

std::size_t entries(const char* directory) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++n;
  return n;
}

Usage usage() {
  Usage now;
  now.open_fds = entries("/proc/self/fd");
  now.threads = entries("/proc/self/task");
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  now.resident_kib = resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
  return now;
}

TEST(StreamCycles, StartAndStopTwoHundredTimesLeavesNothingBehind) {
  StreamLog& log = StreamLog::instance();
  testing::DemoServerProcess server;
  const std::string token = server.login();
  ASSERT_TRUE(test_support::wait_for_demo_agent(server, token));
  session::SessionState state;
  std::size_t cycles_done = 0;

  auto cycle = [&] {
    const std::string session_id = server.create_session(token);
    auto started = run_command(commands::stream::start_stream(state, server.url(), token, session_id));
    ASSERT_TRUE(started.ok) << started.error;
    ++cycles_done;
    ASSERT_TRUE(log.wait_for("E2E: Key exchange complete - all traffic is now encrypted", cycles_done));
    ASSERT_TRUE(server.wait_agent_event("key_derived", 1, std::chrono::seconds(10), nullptr,
                                        session_id));
    ASSERT_TRUE(run_command(commands::stream::send_input(state, {0x10, 0})).ok);
    // A type the viewer hands to the page as it came (0x30-0x36 are a file transfer's).
    server.agent_send({{0x7E, 1}}, session_id);
    ASSERT_EQ(run_command(commands::stream::get_frame(state)).value, "fgE=");
    ASSERT_TRUE(run_command(commands::stream::stop_stream(state)).ok);
    ASSERT_TRUE(log.wait_for("Stream reader task ended", cycles_done));
  };

  log.clear();
  for (int i = 0; i < 10; ++i) ASSERT_NO_FATAL_FAILURE(cycle());  // warm-up: pools, caches
  const Usage before = usage();
  for (int i = 0; i < 200; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
  const Usage after = usage();

  std::printf("200 start/stop cycles: open fds %zu -> %zu, threads %zu -> %zu, RSS %zu KiB -> %zu KiB\n",
              before.open_fds, after.open_fds, before.threads, after.threads, before.resident_kib,
              after.resident_kib);
  EXPECT_LE(after.open_fds, before.open_fds);
  EXPECT_LE(after.threads, before.threads);
  // Allocator noise only: a leak of one connection, cipher or queue per cycle would exceed it.
  if (!kFreedMemoryIsKept) {
    EXPECT_LT(after.resident_kib, before.resident_kib + 4096);
  }
}

}  // namespace
}  // namespace kelvane_viewer_lib
