// How a stream ends when the connection breaks, against the demo server's fault controls: the
// queue drains and then reports its end, a silent relay is found dead, a relay that stops
// reading cannot hold the sending side, an older connection cannot reach a newer session, many
// drops in a row leave nothing behind, and a restarted server takes the viewer's token back.
#include "commands/base64.h"
#include "commands/clipboard.h"
#include "commands/stream.h"
#include "log/log.h"
#include "protocol/messages.h"
#include "session/session_state.h"
#include "support/command_runner.h"
#include "support/demo_agent_online.h"
#include "support/demo_server_process.h"
#include "support/sanitizer_memory.h"
#include "support/stream_log.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace kelvane_viewer_lib {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::finish_command;
using test_support::is_pending;
using test_support::run_command;
using test_support::start_command;
using test_support::StreamLog;
using testing::DemoServerProcess;
namespace stream = commands::stream;
namespace clipboard = commands::clipboard;

constexpr const char* kKeyed = "E2E: Key exchange complete - all traffic is now encrypted";
constexpr const char* kReaderEnded = "Stream reader task ended";
constexpr const char* kKeySent = "E2E: Sent public key to agent (32 bytes)";
constexpr const char* kStalledWrite =
    "Send failed: the write did not finish within 10 seconds; the connection was closed";

// A message type the page ignores (0x20 is the version answer, which the viewer keeps; 0x30-0x36
// are a file transfer's).
Bytes marker(std::uint8_t n) { return {0x7E, n}; }
std::string base64(const Bytes& bytes) { return commands::encode_base64(bytes); }

using test_support::kFreedMemoryIsKept;

class StreamFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StreamLog::instance();  // the capture is in place before any stream runs
    // The replaced connection's drops are logged at debug level; the tests look for them.
    log::target("kelvane_viewer_lib::commands::stream").set_level(spdlog::level::debug);
    server_ = new DemoServerProcess();
    token_ = new std::string(server_->login());
    if (!test_support::wait_for_demo_agent(*server_, *token_)) {
      throw std::runtime_error("the demo agent did not come online");
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    delete token_;
  }

  void SetUp() override {
    server_->request("POST", "/test/agent/reset");
    StreamLog::instance().clear();
  }
  void TearDown() override {
    run_command(stream::stop_stream(state_));
    EXPECT_TRUE(StreamLog::instance().wait_for_readers_to_end());
  }

  static DemoServerProcess& server() { return *server_; }
  static const std::string& token() { return *token_; }

  // A stream on `session_id` (a new session when empty), keyed at both ends.
  std::string start_keyed(std::string session_id = {}) {
    if (session_id.empty()) session_id = server().create_session(token());
    const std::size_t keyed_before = StreamLog::instance().count(kKeyed);
    const std::size_t agent_keyed_before = agent_keyings(session_id);
    auto outcome = run_command(stream::start_stream(state_, server().url(), token(), session_id));
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(StreamLog::instance().wait_for(kKeyed, keyed_before + 1));
    // The agent keys on its own time: the viewer's log line does not mean it can seal yet.
    EXPECT_TRUE(server().wait_agent_event("key_derived", agent_keyed_before + 1, std::chrono::seconds(10),
                                          nullptr, session_id));
    return session_id;
  }

  static std::size_t agent_keyings(const std::string& session_id) {
    nlohmann::json events;
    server().wait_agent_event("key_derived", 0, std::chrono::milliseconds(0), &events, session_id);
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const nlohmann::json& event) {
      return event.at("type") == "key_derived";
    }));
  }

  // The agent's messages followed by a clipboard text; returns once the reader has handled them.
  void agent_send_and_settle(const std::vector<Bytes>& messages, const std::string& session_id) {
    auto all = messages;
    all.push_back(protocol::build_clipboard("settled"));
    server().agent_send(all, session_id);
    for (int i = 0; i < 2000; ++i) {
      if (run_command(clipboard::get_remote_clipboard(state_)).value == "settled") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "the agent's messages were not handled";
  }

  std::optional<std::string> frame() {
    auto outcome = run_command(stream::get_frame(state_));
    EXPECT_TRUE(outcome.ok);
    if (outcome.value.is_null()) return std::nullopt;
    return outcome.value.get<std::string>();
  }

  void expect_input_reaches_agent(const std::string& session_id, std::uint8_t mode) {
    const std::size_t before = server().agent_received(0, std::chrono::seconds(0), session_id).size();
    auto sent = run_command(stream::send_input(state_, {0x10, mode}));
    ASSERT_TRUE(sent.ok) << sent.error;
    auto received = server().agent_received(before + 1, std::chrono::seconds(10), session_id);
    EXPECT_EQ(received.back(), (Bytes{0x10, mode}));
  }

  session::SessionState state_;

 private:
  static DemoServerProcess* server_;
  static std::string* token_;
};

DemoServerProcess* StreamFaults::server_ = nullptr;
std::string* StreamFaults::token_ = nullptr;

struct Fault {
  const char* name;
  std::function<void(DemoServerProcess&, const std::string&)> inflict;
  const char* log_line_start;  // how the reader saw the end
};

// Whatever ends the connection, what was queued is fetched first, then get_frame answers null
// (also the call already waiting), and sends find no connection.
TEST_F(StreamFaults, EachFaultEndsTheStreamAndTheQueueDrainsThenReportsTheEnd) {
  const std::vector<Fault> faults = {
      {"server closes with a close frame",
       [](DemoServerProcess& s, const std::string& id) { s.viewer_close("close", id); },
       "WebSocket closed by server"},
      {"server resets the connection",
       [](DemoServerProcess& s, const std::string& id) { s.viewer_close("reset", id); },
       "WebSocket error: Connection reset by peer"},  // a real TCP reset
      {"agent leaves with a close frame",
       [](DemoServerProcess& s, const std::string& id) { s.agent_close("close", id); },
       "WebSocket closed by server"},
      {"agent's connection is reset",
       [](DemoServerProcess& s, const std::string& id) { s.agent_close("reset", id); },
       "WebSocket closed by server"},
      {"relay goes silent towards the viewer",
       [](DemoServerProcess& s, const std::string& id) { s.viewer_silence("to_viewer", id); },
       "WebSocket error: nothing arrived from the server for 10 seconds"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    StreamLog::instance().clear();
    const auto session_id = start_keyed();
    agent_send_and_settle({marker(1), marker(2), marker(3)}, session_id);
    ASSERT_EQ(frame(), base64(marker(1)));
    ASSERT_EQ(frame(), base64(marker(2)));

    fault.inflict(server(), session_id);
    ASSERT_TRUE(StreamLog::instance().wait_for(kReaderEnded));
    EXPECT_EQ(StreamLog::instance().count_starting_with(fault.log_line_start), 1u);
    EXPECT_EQ(frame(), base64(marker(3)));
    EXPECT_EQ(frame(), std::nullopt);
    EXPECT_EQ(frame(), std::nullopt);
    EXPECT_EQ(run_command(stream::send_input(state_, {0x10, 0})).error, "Not connected");
    run_command(stream::stop_stream(state_));
  }
}

TEST_F(StreamFaults, AGetFrameWaitingWhenTheRelayGoesSilentAnswersNull) {
  const auto session_id = start_keyed();
  auto waiting = start_command(stream::get_frame(state_));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(is_pending(waiting));
  server().viewer_silence("both", session_id);
  // Found dead by the idle limit (10 s); the command runner gives up at 30 s.
  EXPECT_TRUE(finish_command(waiting).value.is_null());
}

// A remote with a still screen sends nothing for long stretches; it still answers pings, which
// keeps the connection. Here the relay also drops what the viewer sends, so nothing but pongs
// arrives for longer than the idle limit.
TEST_F(StreamFaults, AConnectionThatOnlyAnswersPingsStaysUp) {
  const auto session_id = start_keyed();
  server().viewer_silence("to_agent", session_id);
  ASSERT_TRUE(run_command(stream::send_input(state_, {0x10, 7})).ok);  // dropped by the relay
  std::this_thread::sleep_for(std::chrono::seconds(13));
  EXPECT_EQ(StreamLog::instance().count(kReaderEnded), 0u);
  server().viewer_resume(session_id);
  expect_input_reaches_agent(session_id, 1);
  EXPECT_EQ(server().agent_received(0, std::chrono::seconds(0), session_id).size(), 1u)
      << "what the silent relay dropped stays dropped";
  server().agent_send({marker(9)}, session_id);
  EXPECT_EQ(frame(), base64(marker(9)));
}

// The relay stops reading from the viewer: a write that cannot finish fails after 10 s and
// drops the connection, so stop_stream and a new start_stream wait no longer than that for the
// sender lock. The agent keeps talking meanwhile, so the idle limit is not what ends it.
TEST_F(StreamFaults, AStalledRelayFailsTheWriteAndLetsStopOrANewStartProceed) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "a new start_stream" : "stop_stream");
    StreamLog::instance().clear();
    const auto session_id = start_keyed();
    server().viewer_stall(session_id);

    std::atomic<bool> talking{true};
    std::thread agent([&] {
      for (std::uint8_t n = 0; talking; ++n) {
        try {
          server().agent_send({marker(n)}, session_id);
        } catch (const std::runtime_error&) {  // the session ended: nothing left to keep busy
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
    });
    std::string send_error;
    std::thread viewer([&] {
      const std::string text(4 * 1024 * 1024, 'x');
      for (int i = 0; i < 20 && send_error.empty(); ++i) {
        send_error = run_command(clipboard::send_clipboard(state_, text)).error;
      }
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the socket buffers are full by now

    std::string newer_session;
    if (restart) {
      newer_session = server().create_session(token());
      auto started = run_command(stream::start_stream(state_, server().url(), token(), newer_session));
      EXPECT_TRUE(started.ok) << started.error;
    } else {
      EXPECT_TRUE(run_command(stream::stop_stream(state_)).ok);
    }
    viewer.join();
    talking = false;
    agent.join();
    EXPECT_EQ(send_error, kStalledWrite);
    if (restart) {
      ASSERT_TRUE(StreamLog::instance().wait_for(kKeyed, 2));
      expect_input_reaches_agent(newer_session, 1);
    } else {
      EXPECT_EQ(run_command(stream::send_input(state_, {0x10, 0})).error, "Encryption failed");
    }
    run_command(stream::stop_stream(state_));
    EXPECT_TRUE(StreamLog::instance().wait_for_readers_to_end());
  }
}

// The older connection of the same session is kept open by the server; once the newer stream is
// running, a key message arrives on the older one. It must not use up the newer cipher: the
// newer agent's own key still keys the session.
TEST_F(StreamFaults, ALateKeyOfAnOlderConnectionLeavesTheNewerSessionKeyed) {
  const auto session_id = start_keyed();
  server().late_key_hold(session_id);
  server().agent_auto_key(false);
  auto started = run_command(stream::start_stream(state_, server().url(), token(), session_id));
  ASSERT_TRUE(started.ok) << started.error;

  server().late_key_send(session_id);
  ASSERT_TRUE(StreamLog::instance().wait_for(kReaderEnded));

  server().agent_send_key(std::nullopt, session_id);
  ASSERT_TRUE(StreamLog::instance().wait_for(kKeyed, 2));
  EXPECT_EQ(StreamLog::instance().count("E2E: Key exchange failed!"), 0u);
  expect_input_reaches_agent(session_id, 1);
  EXPECT_TRUE(server().agent_undecryptable(session_id).empty());
}

struct Usage {
  std::size_t open_fds = 0;
  std::size_t resident_kib = 0;
};

Usage usage() {
  Usage now;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++now.open_fds;
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  now.resident_kib = resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
  return now;
}

// As the page does after a loss: start_stream again on the same session, without stop_stream.
TEST_F(StreamFaults, FiftyForcedDropsInARowLeaveOneConnectionAndOneReader) {
  const auto session_id = server().create_session(token());
  StreamLog& log = StreamLog::instance();
  std::size_t drops = 0;
  auto cycle = [&] {
    start_keyed(session_id);
    server().viewer_close(drops % 2 ? "reset" : "close", session_id);
    ++drops;
    ASSERT_TRUE(log.wait_for(kReaderEnded, drops));
    ASSERT_EQ(frame(), std::nullopt);
  };
  for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(cycle());  // warm-up: pools, caches
  const Usage before = usage();
  for (int i = 0; i < 50; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
  const Usage after = usage();
  std::printf("50 forced drops: open fds %zu -> %zu, RSS %zu KiB -> %zu KiB\n", before.open_fds,
              after.open_fds, before.resident_kib, after.resident_kib);
  EXPECT_LE(after.open_fds, before.open_fds);
  if (!kFreedMemoryIsKept) {
    EXPECT_LT(after.resident_kib, before.resident_kib + 4096);
  }

  start_keyed(session_id);
  EXPECT_EQ(log.count(kKeySent), log.count(kReaderEnded) + 1) << "exactly one reader runs";
  EXPECT_EQ(usage().open_fds, after.open_fds + 1) << "one connection";
  expect_input_reaches_agent(session_id, 1);
}

// ---- a server restart ---------------------------------------------------------------------

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(StreamFaultsRestart, AccountsTokensAndSessionsSurviveARestartOfTheServer) {
  StreamLog::instance().clear();
  const auto directory = std::filesystem::temp_directory_path() /
                         ("kv-state-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const auto state_file = directory / "state.json";
  auto flags = DemoServerProcess::test_flags();
  flags.insert(flags.end(), {"--state-file", state_file.string()});

  std::string token, session_id;
  std::uint16_t port = 0;
  const std::string password = "a long enough password";
  {
    DemoServerProcess first(flags);
    port = first.port();
    token = first.login();
    ASSERT_TRUE(test_support::wait_for_demo_agent(first, token));
    session_id = first.create_session(token);
    auto registered = first.request(
        "POST", "/api/auth/register",
        nlohmann::json{{"username", "newcomer"}, {"email", "new@example.com"}, {"password", password}}.dump());
    ASSERT_EQ(registered.status, 201u) << registered.body;
  }
  struct stat info {};
  ASSERT_EQ(::stat(state_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string saved = read_file(state_file);
  EXPECT_EQ(saved.find(token), std::string::npos) << "tokens are kept as digests only";
  EXPECT_EQ(saved.find(password), std::string::npos);
  EXPECT_EQ(saved.find("kelvane-demo"), std::string::npos);

  flags.insert(flags.end(), {"--listen", "127.0.0.1:" + std::to_string(port)});
  DemoServerProcess second(flags);
  ASSERT_EQ(second.port(), port);
  ASSERT_TRUE(test_support::wait_for_demo_agent(second, token)) << "the old token still signs in";
  EXPECT_EQ(second.request("POST", "/api/auth/login",
                           nlohmann::json{{"username", "newcomer"}, {"password", password}}.dump())
                .status,
            200u);

  // The viewer comes back on its old session with its old token.
  session::SessionState state;
  auto started = run_command(stream::start_stream(state, second.url(), token, session_id));
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_TRUE(StreamLog::instance().wait_for(kKeyed));
  ASSERT_TRUE(run_command(stream::send_input(state, {0x10, 1})).ok);
  EXPECT_EQ(second.agent_received(1, std::chrono::seconds(10), session_id).at(0), (Bytes{0x10, 1}));
  run_command(stream::stop_stream(state));
  EXPECT_TRUE(StreamLog::instance().wait_for_readers_to_end());
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace kelvane_viewer_lib
