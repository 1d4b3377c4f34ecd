// The viewer's side of the stream wire, seen from a WebSocket test server that plays the agent
// with its own E2ECrypto: the first message on a new connection, what the reader ignores,
// messages the reader must survive (over-size, dropped connection), and the page path's picture
// rules deciding which video reaches get_frame.
#include "commands/base64.h"
#include "commands/channel_trust.h"
#include "commands/picture_state.h"
#include "commands/stream.h"
#include "crypto/e2e_crypto.h"
#include "protocol/key_frame_request.h"
#include "protocol/messages.h"
#include "session/session_state.h"
#include "support/command_runner.h"
#include "support/h264_test_stream.h"
#include "support/stream_log.h"
#include "support/ws_test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace kelvane_viewer_lib {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::finish_command;
using test_support::run_command;
using test_support::start_command;
using test_support::StreamLog;
using test_support::WsTestServer;
namespace stream = commands::stream;
namespace pictures = commands::picture;
using nlohmann::json;
using Role = crypto::E2ECrypto::Role;

constexpr const char* kKeyed = "E2E: Key exchange complete - all traffic is now encrypted";
constexpr const char* kReaderEnded = "Stream reader task ended";

class StreamWire : public ::testing::Test {
 protected:
  void SetUp() override { StreamLog::instance().clear(); }
  void TearDown() override {
    run_command(stream::stop_stream(state_));
    // Readers end once the server answers the close; none may log into the next test.
    EXPECT_TRUE(StreamLog::instance().wait_for_readers_to_end());
  }

  // start_stream against the test server; the connection as the server sees it.
  std::shared_ptr<WsTestServer::Peer> connect() {
    // "http://127.0.0.1:PORT" is what the page passes; the stream address is derived from it.
    const std::string server_url = "http://127.0.0.1:" + std::to_string(server_.port());
    auto outcome = run_command(stream::start_stream(state_, server_url, "tok", "s1"));
    EXPECT_TRUE(outcome.ok) << outcome.error;
    return server_.next_peer();
  }

  // Plays the agent's side of the key exchange; the agent's cipher, keyed.
  std::unique_ptr<crypto::E2ECrypto> key_exchange(WsTestServer::Peer& peer, Role role = Role::viewer) {
    auto agent = std::make_unique<crypto::E2ECrypto>(role);
    auto first = peer.wait_for_binary(1);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_TRUE(agent->derive_shared_key(std::span(first.at(0)).subspan(1)));
    peer.send_binary(protocol::build_key_exchange(agent->public_key()));
    EXPECT_TRUE(StreamLog::instance().wait_for(kKeyed));
    return agent;
  }

  std::optional<std::string> frame() {
    auto outcome = run_command(stream::get_frame(state_));
    if (outcome.value.is_null()) return std::nullopt;
    return outcome.value.get<std::string>();
  }

  // Waits (10 s at most) until the viewer settled on `version`.
  bool settled_on(int version) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (run_command(commands::channel_trust::get_protocol_version(state_)).value == version) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  WsTestServer server_;
  session::SessionState state_;
};

// Real H.264: 30 pictures, a key frame every 10; message i carries timestamp i.
const testing::H264Stream& h264() {
  static const testing::H264Stream stream =
      testing::encode_blocks(128, 72, 30, 10, [](int i) { return testing::Rgb{static_cast<std::uint8_t>(i * 8), 90, 30}; },
                             {20, 60, 200});
  return stream;
}
Bytes video(std::size_t i) { return testing::video_message(h264().access_units.at(i), h264().key_frames.at(i), i); }
const Bytes kMarker{0x7e, 7};

json picture_state() { return run_command(pictures::get_picture_state()).value; }
int grown(const json& before, const json& after, const char* key) { return after[key].get<int>() - before[key].get<int>(); }

TEST_F(StreamWire, FirstMessageIsTheBare33ByteKeyAndTheAddressIsExact) {
  auto peer = connect();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->request_target(), "/ws/viewer?session_id=s1&token=tok");
  for (const auto& [name, value] : peer->request_headers()) {
    EXPECT_NE(name, "Authorization") << "the token travels in the query only";
  }
  auto messages = peer->wait_for_binary(1);
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_EQ(messages[0].size(), 33u);
  EXPECT_EQ(messages[0][0], 0x06);
}

TEST_F(StreamWire, TextPingsAndSealedTrafficInterleave) {
  auto peer = connect();
  auto agent = key_exchange(*peer);

  peer->send_text("{\"ignored\":true}");
  peer->send_ping();
  peer->send_binary(*agent->encrypt(Bytes{0x03, 1, 0, 10, 0, 0, 0, 20, 0, 0, 0}));
  EXPECT_EQ(frame(), commands::encode_base64(Bytes{0x03, 1, 0, 10, 0, 0, 0, 20, 0, 0, 0}));
  EXPECT_TRUE(peer->wait_for_pongs(1));

  // This agent does not answer the version offer that followed the key exchange: the input goes
  // out after the hold, under the shared key.
  ASSERT_TRUE(run_command(stream::send_input(state_, {0x05, 0x0D, 0, 0, 0, 1})).ok);
  auto received = peer->wait_for_binary(3);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(agent->decrypt(received[1]), (Bytes{0x20, 2, 0, 1}));
  EXPECT_EQ(received[2].size(), 6u + crypto::E2ECrypto::kEnvelopeOverhead);
  EXPECT_EQ(agent->decrypt(received[2]), (Bytes{0x05, 0x0D, 0, 0, 0, 1}));
}

TEST_F(StreamWire, EmptyAgentKeyFailsTheExchange) {
  auto peer = connect();
  peer->wait_for_binary(1);
  peer->send_binary({0x06});
  ASSERT_TRUE(StreamLog::instance().wait_for("E2E: Key exchange failed!"));
  EXPECT_EQ(StreamLog::instance().count("E2E: Received agent public key (0 bytes)"), 1u);
  EXPECT_EQ(run_command(stream::send_input(state_, {0x10, 0})).error, "Encryption failed");
}

TEST_F(StreamWire, OverSizeMessageEndsTheReaderAndTheNextStreamWorks) {
  auto peer = connect();
  auto agent = key_exchange(*peer);
  peer->send_binary(Bytes(17 * 1024 * 1024, 0x01));
  ASSERT_TRUE(StreamLog::instance().wait_for(kReaderEnded));
  EXPECT_EQ(StreamLog::instance().count_starting_with("WebSocket error: "), 1u);
  EXPECT_EQ(run_command(stream::send_input(state_, {0x10, 0})).error, "Not connected");

  StreamLog::instance().clear();
  auto next = connect();
  auto next_agent = key_exchange(*next);
  next->send_binary(*next_agent->encrypt(Bytes{0x21}));
  EXPECT_EQ(frame(), "IQ==");
}

TEST_F(StreamWire, DroppedConnectionEndsTheReaderKeepingWhatWasQueuedThenTheQueueEnds) {
  auto peer = connect();
  auto agent = key_exchange(*peer);
  peer->send_binary(*agent->encrypt(Bytes{0x21}));
  peer->drop();
  ASSERT_TRUE(StreamLog::instance().wait_for(kReaderEnded));
  EXPECT_EQ(frame(), "IQ==") << "what was queued stays fetchable";
  EXPECT_EQ(frame(), std::nullopt) << "then the end is reported at once";
  run_command(stream::stop_stream(state_));
  EXPECT_EQ(frame(), std::nullopt);
}

// The page path's rules stand between the reader and get_frame: after a gap no delta reaches the
// page, the wait shows in get_picture_state and asks the agent (version 2) for a key frame, and
// that key frame ends it. The page's reports go to the same rules.
TEST_F(StreamWire, AfterAGapNoDeltaReachesThePageUntilTheNextKeyFrame) {
  auto peer = connect();
  auto agent = key_exchange(*peer, Role::agent);
  const auto offer = peer->wait_for_binary(2);
  ASSERT_EQ(agent->decrypt(offer.at(1)), (Bytes{0x20, 2, 0, 1}));
  peer->send_binary(*agent->encrypt(Bytes{0x20, 2, 0}));
  ASSERT_TRUE(agent->use_directional_keys());
  ASSERT_TRUE(settled_on(2));
  const json before = picture_state();

  for (const std::size_t i : {0, 1, 2, 4, 5}) peer->send_binary(*agent->encrypt(video(i)));
  peer->send_binary(*agent->encrypt(kMarker));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(frame(), commands::encode_base64(video(i)));
  EXPECT_EQ(frame(), commands::encode_base64(kMarker)) << "the deltas after the gap never reach the page";
  const auto asked = peer->wait_for_binary(3);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(agent->decrypt(asked.at(2)), protocol::build_key_frame_request(protocol::KeyFrameReason::reference_gap));
  const json waiting = picture_state();
  EXPECT_EQ(waiting["waiting_for_key_frame"], true);
  EXPECT_EQ(grown(before, waiting, "waits"), 1);
  EXPECT_EQ(grown(before, waiting, "broken_chain"), 1);
  EXPECT_EQ(grown(before, waiting, "skipped"), 2);

  peer->send_binary(*agent->encrypt(video(10)));
  EXPECT_EQ(frame(), commands::encode_base64(video(10)));
  const json moving = picture_state();
  EXPECT_EQ(moving["waiting_for_key_frame"], false);
  EXPECT_EQ(moving["waited_ms"], 0);
  EXPECT_EQ(moving["wait_durations_ms"].size(), std::min<std::size_t>(before["wait_durations_ms"].size() + 1, 100));

  // Under version 2 the page's decoder is behind once 6 chunks waited 500 ms: it drops them, and
  // deltas are dropped here until the next key frame. A failed decoder does the same.
  struct Loss {
    const char* name;
    std::function<commands::Outcome()> report;
    const char* answer;
    std::size_t delta;
    std::size_t key_frame;
  };
  const Loss losses[] = {
      {"behind", [] { return run_command(pictures::report_decoder_backlog(6, 500)); }, R"({"behind":true})", 11, 20},
      {"failed", [] { return run_command(pictures::report_decoder_failed("Decoding error.")); }, "true", 21, 0},
  };
  for (const auto& loss : losses) {
    SCOPED_TRACE(loss.name);
    const auto reported = loss.report();
    ASSERT_TRUE(reported.ok) << reported.error;
    EXPECT_EQ(reported.value.dump(), loss.answer);
    EXPECT_EQ(picture_state()["waiting_for_key_frame"], true);
    peer->send_binary(*agent->encrypt(video(loss.delta)));
    peer->send_binary(*agent->encrypt(kMarker));
    EXPECT_EQ(frame(), commands::encode_base64(kMarker));
    peer->send_binary(*agent->encrypt(video(loss.key_frame)));
    EXPECT_EQ(frame(), commands::encode_base64(video(loss.key_frame)));
    EXPECT_EQ(picture_state()["waiting_for_key_frame"], false);
  }
  const json after = picture_state();
  EXPECT_EQ(grown(before, after, "behind"), 1);
  EXPECT_EQ(grown(before, after, "decoder_failures"), 1);
  EXPECT_EQ(grown(before, after, "waits"), 3);
}

// An agent that takes no key-frame requests (version 1): a skip would last until its next
// periodic key frame, so the page's decoder counts as behind only after 2 s.
TEST_F(StreamWire, WithAnAgentThatTakesNoRequestsThePagesDecoderIsBehindAfterTwoSeconds) {
  auto peer = connect();
  auto agent = key_exchange(*peer);
  ASSERT_TRUE(settled_on(1));
  const std::pair<double, bool> backlogs[] = {{500, false}, {1999, false}, {2000, true}};
  for (const auto& [oldest_wait_ms, behind] : backlogs) {
    EXPECT_EQ(run_command(pictures::report_decoder_backlog(6, oldest_wait_ms)).value.dump(),
              json({{"behind", behind}}).dump())
        << oldest_wait_ms << " ms";
  }
}

}  // namespace
}  // namespace kelvane_viewer_lib
