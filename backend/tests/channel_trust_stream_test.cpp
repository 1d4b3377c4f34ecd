// The version negotiation and the verification code against the demo server's agent, through a
// relay in the middle that records the bytes on the wire (and, for some tests, repeats, holds
// back or swaps them).
#include "commands/channel_trust.h"
#include "commands/stream.h"
#include "crypto/e2e_crypto.h"
#include "crypto/verification_code.h"
#include "session/session_state.h"
#include "support/base64.h"
#include "support/command_runner.h"
#include "support/demo_agent_online.h"
#include "support/demo_server_process.h"
#include "support/hex.h"
#include "support/stream_log.h"
#include "support/wire_relay.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace kelvane_viewer_lib {
namespace {

using test_support::run_command;
using test_support::StreamLog;
using test_support::WireRelay;
using Bytes = std::vector<std::uint8_t>;
using Direction = WireRelay::Direction;
namespace stream = commands::stream;
namespace channel_trust = commands::channel_trust;

constexpr std::uint64_t kOfferCounter = std::uint64_t{1} << 63;

std::vector<std::string> demo_flags(int protocol) {
  auto flags = testing::DemoServerProcess::test_flags();
  flags.insert(flags.end(), {"--protocol", std::to_string(protocol)});
  return flags;
}

std::uint64_t counter_of(const Bytes& envelope) {
  std::uint64_t counter = 0;
  for (int i = 0; i < 8; ++i) counter |= std::uint64_t{envelope.at(4 + i)} << (8 * i);
  return counter;
}

bool is_key_message(const Bytes& message) { return !message.empty() && message[0] == 0x06; }

// A viewer session on the demo server's test agent, through a relay.
struct RelayedSession {
  explicit RelayedSession(int protocol) : server(demo_flags(protocol)), relay(server.port()) {
    token = server.login();
    EXPECT_TRUE(test_support::wait_for_demo_agent(server, token));
    session_id = server.create_session(token);
    StreamLog::instance().clear();
  }
  ~RelayedSession() {
    run_command(stream::stop_stream(state));
    // Readers end once the close is answered; none may log into the next test.
    EXPECT_TRUE(StreamLog::instance().wait_for_readers_to_end());
  }

  void start() {
    auto started = run_command(stream::start_stream(state, relay.url(), token, session_id));
    ASSERT_TRUE(started.ok) << started.error;
    ASSERT_TRUE(StreamLog::instance().wait_for("E2E: Key exchange complete - all traffic is now encrypted"));
  }

  // The viewer's protocol version once settled (the answer, or the hold's end), or null.
  nlohmann::ordered_json settled_version() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto version = run_command(channel_trust::get_protocol_version(state)).value;
      if (!version.is_null() || std::chrono::steady_clock::now() > deadline) return version;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  nlohmann::json agent_state() { return server.request("GET", "/test/state").json(); }

  std::string next_frame_hex() {
    auto frame = run_command(stream::get_frame(state));
    EXPECT_TRUE(frame.value.is_string());
    return frame.value.is_string() ? testing::to_hex(testing::from_base64(frame.value.get<std::string>())) : "";
  }

  testing::DemoServerProcess server;
  WireRelay relay;
  session::SessionState state;
  std::string token;
  std::string session_id;
};

// Which key sealed each envelope on the wire, from what each receiving end held when it opened
// it: the agent's event log orders its openings against its switch; the viewer switched before
// any agent message the test asks for after the version has settled.
struct WireNonces {
  std::map<std::string, std::set<std::uint64_t>> viewer_to_agent;  // key name -> counters
  std::map<std::string, std::set<std::uint64_t>> agent_to_viewer;
};

TEST(ChannelTrust, UpgradeWithTheDemoAgentAndNoKeyNoncePairInBothDirections) {
  struct Case {
    int agent_protocol;
    int expected_version;
    bool expect_shared_nonce;  // version 1's known weakness, which the wire analysis must see
  };
  for (const Case& c : {Case{2, 2, false}, Case{1, 1, true}}) {
    SCOPED_TRACE("agent protocol " + std::to_string(c.agent_protocol));
    RelayedSession session(c.agent_protocol);
    ASSERT_NO_FATAL_FAILURE(session.start());
    // Sent at once after keying: held until the version is settled, never dropped.
    auto early_input = test_support::start_command(stream::send_input(session.state, {0x10, 1}));

    ASSERT_EQ(session.settled_version(), c.expected_version);
    ASSERT_TRUE(test_support::finish_command(early_input).ok);
    const auto agent = session.agent_state();
    EXPECT_EQ(agent["agent_protocol_version"], c.expected_version);
    const auto code = run_command(channel_trust::get_verification_code(session.state)).value;
    ASSERT_TRUE(code.is_string());
    EXPECT_EQ(agent["agent_verification_code"], code.get<std::string>());

    // Traffic both ways after the negotiation.
    const std::vector<Bytes> inputs{{0x04, 1, 0, 0, 0, 0, 0, 0, 0}, {0x05, 0x41, 0, 0, 0, 1}};
    for (const auto& input : inputs) ASSERT_TRUE(run_command(stream::send_input(session.state, input)).ok);
    session.server.agent_send({{0x21, 1}, {0x21, 2}, {0x21, 3}}, session.session_id);
    EXPECT_EQ(session.next_frame_hex(), "2101");
    EXPECT_EQ(session.next_frame_hex(), "2102");
    EXPECT_EQ(session.next_frame_hex(), "2103");
    std::vector<Bytes> expected;
    // An agent that does not know the offer takes it for any other message.
    if (c.agent_protocol == 1) expected.push_back({0x20, 2, 0, 1});
    expected.insert(expected.end(), {{0x10, 1}, inputs[0], inputs[1]});
    const auto received =
        session.server.agent_received(expected.size(), std::chrono::seconds(10), session.session_id);
    EXPECT_EQ(received, expected);
    EXPECT_TRUE(session.server.agent_undecryptable(session.session_id).empty());
    EXPECT_EQ(StreamLog::instance().count_starting_with("E2E: Failed to decrypt"), 0u);

    // The agent's openings in order, against its switch.
    nlohmann::json log;
    ASSERT_TRUE(session.server.wait_agent_event("received", expected.size(), std::chrono::seconds(5),
                                                &log, session.session_id));
    std::vector<std::string> agent_key_per_opening;  // one per envelope the agent opened
    std::string agent_key = "shared";
    for (const auto& event : log) {
      const std::string type = event.value("type", "");
      if (type == "version_offer" || type == "received") agent_key_per_opening.push_back(agent_key);
      if (type == "version_answered") agent_key = "viewer to agent";
    }

    WireNonces nonces;
    std::size_t viewer_envelope = 0;
    bool answer_seen = false;
    for (const auto& [direction, bytes] : session.relay.forwarded()) {
      if (is_key_message(bytes)) continue;
      if (direction == Direction::viewer_to_agent) {
        ASSERT_LT(viewer_envelope, agent_key_per_opening.size()) << "an envelope the agent did not open";
        nonces.viewer_to_agent[agent_key_per_opening[viewer_envelope++]].insert(counter_of(bytes));
      } else {
        // Under version 2 the agent's first envelope is its answer, under the shared key; all
        // later ones were opened by the viewer after it switched.
        const bool shared = c.expected_version == 1 || !answer_seen;
        answer_seen = true;
        nonces.agent_to_viewer[shared ? "shared" : "agent to viewer"].insert(counter_of(bytes));
      }
    }
    EXPECT_EQ(viewer_envelope, agent_key_per_opening.size());
    // The offer is on the wire with its reserved counter, and the early input was not lost.
    EXPECT_TRUE(nonces.viewer_to_agent["shared"].contains(kOfferCounter));

    bool shared_pair = false;
    for (const auto& [key, counters] : nonces.viewer_to_agent) {
      for (auto counter : counters) shared_pair |= nonces.agent_to_viewer[key].contains(counter);
    }
    EXPECT_EQ(shared_pair, c.expect_shared_nonce);
    if (c.expected_version == 2) {
      EXPECT_EQ(nonces.viewer_to_agent["shared"], (std::set<std::uint64_t>{kOfferCounter}));
      EXPECT_EQ(nonces.agent_to_viewer["shared"], (std::set<std::uint64_t>{0}));
      EXPECT_EQ(nonces.viewer_to_agent["viewer to agent"], (std::set<std::uint64_t>{0, 1, 2}));
      EXPECT_EQ(nonces.agent_to_viewer["agent to viewer"], (std::set<std::uint64_t>{0, 1, 2}));
    }
  }
}

// A relay that holds its own key pairs and hands each end its own public key instead of the
// other's: both ends key, and only the verification codes tell.
TEST(ChannelTrust, ARelaySwappingTheKeysMakesTheTwoCodesDiffer) {
  RelayedSession session(2);
  crypto::E2ECrypto toward_agent{crypto::E2ECrypto::Role::viewer};
  crypto::E2ECrypto toward_viewer{crypto::E2ECrypto::Role::agent};
  std::mutex mutex;
  Bytes viewer_key, agent_key;
  session.relay.set_filter([&](Direction direction, Bytes bytes) -> std::vector<Bytes> {
    if (!is_key_message(bytes)) return {std::move(bytes)};
    std::lock_guard lock(mutex);
    const bool from_viewer = direction == Direction::viewer_to_agent;
    (from_viewer ? viewer_key : agent_key).assign(bytes.begin() + 1, bytes.end());
    const auto& own = from_viewer ? toward_agent.public_key() : toward_viewer.public_key();
    Bytes swapped{0x06};
    swapped.insert(swapped.end(), own.begin(), own.end());
    return {swapped};
  });
  ASSERT_NO_FATAL_FAILURE(session.start());
  ASSERT_TRUE(session.server.wait_agent_event("key_derived", 1, std::chrono::seconds(10), nullptr,
                                              session.session_id));
  const auto viewer_code = run_command(channel_trust::get_verification_code(session.state)).value;
  const auto agent_code = session.agent_state()["agent_verification_code"];
  ASSERT_TRUE(viewer_code.is_string());
  ASSERT_TRUE(agent_code.is_string());
  EXPECT_NE(viewer_code.get<std::string>(), agent_code.get<std::string>());

  std::lock_guard lock(mutex);
  ASSERT_EQ(viewer_key.size(), 32u);
  ASSERT_EQ(agent_key.size(), 32u);
  // Each end computed its code over the relay's key in place of the other end's.
  EXPECT_EQ(viewer_code, crypto::verification_code(std::span<const std::uint8_t, 32>(viewer_key),
                                                    toward_viewer.public_key()));
  EXPECT_EQ(agent_code, crypto::verification_code(toward_agent.public_key(),
                                                  std::span<const std::uint8_t, 32>(agent_key)));
  // And the relay can read what the viewer seals: the codes are the only sign of it.
  ASSERT_TRUE(toward_viewer.derive_shared_key(viewer_key));
  bool read_offer = false;
  for (const auto& [direction, bytes] : session.relay.forwarded()) {
    if (direction == Direction::viewer_to_agent && !is_key_message(bytes)) {
      read_offer |= toward_viewer.decrypt(bytes) == Bytes{0x20, 2, 0, 1};
    }
  }
  EXPECT_TRUE(read_offer);
}

// What the relay does to the next message of one direction.
class Tamper {
 public:
  enum class Mode { pass, repeat_next, hold_next };
  void arm(Direction direction, Mode mode) {
    std::lock_guard lock(mutex_);
    direction_ = direction;
    mode_ = mode;
  }
  std::vector<Bytes> operator()(Direction direction, Bytes bytes) {
    std::lock_guard lock(mutex_);
    if (direction != direction_ || mode_ == Mode::pass) return {std::move(bytes)};
    if (mode_ == Mode::repeat_next) {
      mode_ = Mode::pass;
      return {bytes, bytes};
    }
    if (!held_) {  // hold_next: keep this one, send it after the next
      held_ = std::move(bytes);
      return {};
    }
    mode_ = Mode::pass;
    auto held = std::exchange(held_, std::nullopt);
    return {std::move(bytes), std::move(*held)};
  }

 private:
  std::mutex mutex_;
  Direction direction_ = Direction::viewer_to_agent;
  Mode mode_ = Mode::pass;
  std::optional<Bytes> held_;
};

TEST(ChannelTrust, VersionTwoRefusesReplayedAndReorderedEnvelopesAndTheSessionGoesOn) {
  RelayedSession session(2);
  auto tamper = std::make_shared<Tamper>();
  session.relay.set_filter([tamper](Direction d, Bytes b) { return (*tamper)(d, std::move(b)); });
  ASSERT_NO_FATAL_FAILURE(session.start());
  ASSERT_EQ(session.settled_version(), 2);
  auto& log = StreamLog::instance();
  const auto& id = session.session_id;

  // Agent to viewer: a repeated envelope is opened once; the next message still comes.
  tamper->arm(Direction::agent_to_viewer, Tamper::Mode::repeat_next);
  session.server.agent_send({{0x21, 1}}, id);
  EXPECT_EQ(session.next_frame_hex(), "2101");
  EXPECT_TRUE(log.wait_for("E2E: Failed to decrypt (30 bytes)", 1));
  session.server.agent_send({{0x21, 2}}, id);
  EXPECT_EQ(session.next_frame_hex(), "2102");

  // Reordered: the later one arrives first and the earlier one is refused.
  tamper->arm(Direction::agent_to_viewer, Tamper::Mode::hold_next);
  session.server.agent_send({{0x21, 3}, {0x21, 4}}, id);
  EXPECT_EQ(session.next_frame_hex(), "2104");
  EXPECT_TRUE(log.wait_for("E2E: Failed to decrypt (30 bytes)", 2));
  session.server.agent_send({{0x21, 5}}, id);
  EXPECT_EQ(session.next_frame_hex(), "2105");

  // Viewer to agent, the same.
  tamper->arm(Direction::viewer_to_agent, Tamper::Mode::repeat_next);
  ASSERT_TRUE(run_command(stream::send_input(session.state, {0x10, 1})).ok);
  // The relay must have passed on both copies before the next tamper is armed, or it would hold
  // the first message instead.
  ASSERT_TRUE(session.server.wait_agent_event("undecryptable", 1, std::chrono::seconds(10), nullptr, id));
  tamper->arm(Direction::viewer_to_agent, Tamper::Mode::hold_next);
  ASSERT_TRUE(run_command(stream::send_input(session.state, {0x10, 2})).ok);
  ASSERT_TRUE(run_command(stream::send_input(session.state, {0x10, 3})).ok);
  ASSERT_TRUE(run_command(stream::send_input(session.state, {0x10, 4})).ok);
  const auto received = session.server.agent_received(3, std::chrono::seconds(10), id);
  EXPECT_EQ(received, (std::vector<Bytes>{{0x10, 1}, {0x10, 3}, {0x10, 4}}));
  EXPECT_TRUE(session.server.wait_agent_event("undecryptable", 2, std::chrono::seconds(5), nullptr, id));
  EXPECT_EQ(session.server.agent_undecryptable(id).size(), 2u);
}

TEST(ChannelTrust, VersionOneStillOpensARepeatedEnvelope) {
  RelayedSession session(1);
  auto tamper = std::make_shared<Tamper>();
  session.relay.set_filter([tamper](Direction d, Bytes b) { return (*tamper)(d, std::move(b)); });
  ASSERT_NO_FATAL_FAILURE(session.start());
  ASSERT_EQ(session.settled_version(), 1);
  tamper->arm(Direction::agent_to_viewer, Tamper::Mode::repeat_next);
  session.server.agent_send({{0x21, 1}}, session.session_id);
  EXPECT_EQ(session.next_frame_hex(), "2101");
  EXPECT_EQ(session.next_frame_hex(), "2101");
}

}  // namespace
}  // namespace kelvane_viewer_lib
