// get_connection_stats against the demo server: the round trip measured with our own pings on
// the stream's WebSocket, video dropped by the full frame queue, and null without a stream.
#include "commands/clipboard.h"
#include "commands/connection_stats.h"
#include "commands/rtt_probe.h"
#include "commands/stream.h"
#include "protocol/messages.h"
#include "session/session_state.h"
#include "support/command_runner.h"
#include "support/demo_agent_online.h"
#include "support/demo_server_process.h"
#include "support/stream_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace kelvane_viewer_lib {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::run_command;
using test_support::StreamLog;
using testing::DemoServerProcess;
namespace stream = commands::stream;

constexpr const char* kKeyed = "E2E: Key exchange complete - all traffic is now encrypted";

// A key frame: the page path's rules let it through to the queue.
Bytes video_message(std::uint8_t n) {
  Bytes message(20, n);
  message[0] = 0x01;
  message[9] = 1;
  return message;
}

TEST(RttPing, PayloadRoundTripsAndForeignPayloadsAreRefused) {
  const stream::RttPing ping{42, 1234567890123};
  const auto payload = stream::build_rtt_ping(ping);
  EXPECT_LE(payload.size(), 125u) << "a control frame's payload limit";
  const auto parsed = stream::parse_rtt_ping(payload);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->sequence, 42u);
  EXPECT_EQ(parsed->sent_at_us, 1234567890123);

  for (const char* foreign : {"", "kv-rtt", "kv-rtt ", "kv-rtt 1", "kv-rtt 1 ", "kv-rtt x 5",
                              "kv-rtt 1 5x", "kv-rtt 1 -5", "kv-rtt 1  5", "keepalive 1 5",
                              "KV-RTT 1 5"}) {
    EXPECT_FALSE(stream::parse_rtt_ping(foreign)) << '"' << foreign << '"';
  }
}

TEST(RttPing, OnlyOurPongsSetTheRoundTrip) {
  auto figures = std::make_shared<session::ConnectionFigures>();
  auto handler = stream::rtt_pong_handler(figures);
  handler("");  // a keep-alive pong
  handler("kv-rtt 1 99999999999999999");  // stamped in the future: not ours
  EXPECT_FALSE(figures->round_trip_us());
  const auto now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  handler(stream::build_rtt_ping({7, now_us - 2500}));
  ASSERT_TRUE(figures->round_trip_us());
  EXPECT_GE(*figures->round_trip_us(), 2500);
}

class ConnectionStats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StreamLog::instance();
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

  std::string start_keyed() {
    auto session_id = server_->create_session(*token_);
    auto outcome = run_command(stream::start_stream(state_, server_->url(), *token_, session_id));
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(server_->wait_agent_event("key_derived", 1, std::chrono::seconds(10), nullptr, session_id));
    EXPECT_TRUE(StreamLog::instance().wait_for(kKeyed, 1));
    return session_id;
  }

  nlohmann::ordered_json stats() {
    auto outcome = run_command(stream::get_connection_stats(state_));
    EXPECT_TRUE(outcome.ok) << outcome.error;
    return outcome.value;
  }

  // Sends from the agent, then a clipboard text, and waits for that text: everything before it
  // has then been handled by the reader.
  void agent_send_and_settle(std::vector<Bytes> messages, const std::string& session_id) {
    messages.push_back(protocol::build_clipboard("settled"));
    server_->agent_send(messages, session_id);
    for (int i = 0; i < 2000; ++i) {
      if (run_command(commands::clipboard::get_remote_clipboard(state_)).value == "settled") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "the agent's messages were not handled";
  }

  static DemoServerProcess* server_;
  static std::string* token_;
  session::SessionState state_;
};

DemoServerProcess* ConnectionStats::server_ = nullptr;
std::string* ConnectionStats::token_ = nullptr;

TEST_F(ConnectionStats, NullWithoutAStreamAndAfterStop) {
  EXPECT_TRUE(stats().is_null());
  start_keyed();
  EXPECT_FALSE(stats().is_null());
  run_command(stream::stop_stream(state_));
  EXPECT_TRUE(stats().is_null());
}

TEST_F(ConnectionStats, RoundTripComesFromTheServersPong) {
  start_keyed();
  nlohmann::ordered_json answer;
  // The first ping leaves right after the key message; its pong comes within a moment.
  for (int i = 0; i < 500; ++i) {
    answer = stats();
    if (!answer["rtt_ms"].is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(answer["rtt_ms"].is_number()) << answer.dump();
  EXPECT_GE(answer["rtt_ms"].get<double>(), 0.0);
  EXPECT_EQ(answer.begin().key(), "rtt_ms") << "keys in their documented order";
  EXPECT_EQ(answer["video_dropped"], 0);
  // The agent saw only its sealed traffic: pings end at the server.
  EXPECT_TRUE(server_->agent_undecryptable().empty());
}

TEST_F(ConnectionStats, CountsVideoTheFullQueueDroppedAndNothingElse) {
  auto session_id = start_keyed();
  std::vector<Bytes> messages;
  for (std::uint8_t i = 0; i < 8; ++i) messages.push_back(video_message(i));   // 5 fit, 3 dropped
  for (std::uint8_t i = 0; i < 4; ++i) messages.push_back({0x20, i});        // dropped, not video
  agent_send_and_settle(messages, session_id);
  EXPECT_EQ(stats()["video_dropped"], 3);

  // A new stream counts from zero.
  run_command(stream::stop_stream(state_));
  ASSERT_TRUE(StreamLog::instance().wait_for_readers_to_end());
  StreamLog::instance().clear();
  start_keyed();
  EXPECT_EQ(stats()["video_dropped"], 0);
}

}  // namespace
}  // namespace kelvane_viewer_lib
