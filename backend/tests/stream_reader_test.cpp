// The viewer's side of the stream wire, seen from a WebSocket test server that plays the agent
// with its own E2ECrypto: the first message on a new connection, what the reader ignores, and
// messages the reader must survive (over-size, dropped connection).
#include "commands/base64.h"
#include "commands/stream.h"
#include "crypto/e2e_crypto.h"
#include "protocol/messages.h"
#include "session/session_state.h"
#include "support/command_runner.h"
#include "support/stream_log.h"
#include "support/ws_test_server.h"

#include <gtest/gtest.h>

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
  std::unique_ptr<crypto::E2ECrypto> key_exchange(WsTestServer::Peer& peer) {
    auto agent = std::make_unique<crypto::E2ECrypto>();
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

  WsTestServer server_;
  session::SessionState state_;
};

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

  ASSERT_TRUE(run_command(stream::send_input(state_, {0x05, 0x0D, 0, 0, 0, 1})).ok);
  auto received = peer->wait_for_binary(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].size(), 6u + crypto::E2ECrypto::kEnvelopeOverhead);
  EXPECT_EQ(agent->decrypt(received[1]), (Bytes{0x05, 0x0D, 0, 0, 0, 1}));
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
  next->send_binary(*next_agent->encrypt(Bytes{0x20}));
  EXPECT_EQ(frame(), "IA==");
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

}  // namespace
}  // namespace kelvane_viewer_lib
