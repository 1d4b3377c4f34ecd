// The key-frame request against the demo server: on the wire only under version 2 (sealed under
// the viewer-to-agent key, its reason byte as asked), one per 250 ms, counted per connection,
// sent by the viewer itself when its queue drops video; and the demo agent's answer: a key frame
// after a request, with no periodic ones (--keyint never), after a loss made on purpose.
#include "commands/channel_trust.h"
#include "commands/clipboard.h"
#include "commands/connection_stats.h"
#include "commands/key_frame_request.h"
#include "commands/stream.h"
#include "protocol/media_messages.h"
#include "session/session_state.h"
#include "support/base64.h"
#include "support/command_runner.h"
#include "support/demo_agent_online.h"
#include "support/demo_server_process.h"
#include "support/stream_log.h"
#include "support/wire_relay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kelvane_viewer_lib {
namespace {

using test_support::run_command;
using test_support::StreamLog;
using test_support::WireRelay;
using Bytes = std::vector<std::uint8_t>;
using Direction = WireRelay::Direction;
namespace stream = commands::stream;

constexpr const char* kKeyed = "E2E: Key exchange complete - all traffic is now encrypted";
constexpr std::size_t kEnvelopeOverhead = 28;

std::uint64_t counter_of(const Bytes& envelope) {
  std::uint64_t counter = 0;
  for (int i = 0; i < 8; ++i) counter |= std::uint64_t{envelope.at(4 + i)} << (8 * i);
  return counter;
}

std::vector<std::string> with_flags(std::vector<std::string> extra) {
  auto flags = testing::DemoServerProcess::test_flags();
  flags.insert(flags.end(), extra.begin(), extra.end());
  return flags;
}

// A viewer session on a demo server of its own, through a relay that records the wire.
struct ViewerSession {
  explicit ViewerSession(std::vector<std::string> flags) : server(std::move(flags)), relay(server.port()) {
    token = server.login();
    EXPECT_TRUE(test_support::wait_for_demo_agent(server, token));
    session_id = server.create_session(token);
    StreamLog::instance().clear();
  }
  ~ViewerSession() {
    run_command(stream::stop_stream(state));
    EXPECT_TRUE(StreamLog::instance().wait_for_readers_to_end());
  }

  void start_keyed() {
    auto started = run_command(stream::start_stream(state, relay.url(), token, session_id));
    ASSERT_TRUE(started.ok) << started.error;
    ASSERT_TRUE(StreamLog::instance().wait_for(kKeyed));
  }

  // The protocol version once the answer came or the hold ran out.
  nlohmann::ordered_json settled_version() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto version = run_command(commands::channel_trust::get_protocol_version(state)).value;
      if (!version.is_null() || std::chrono::steady_clock::now() > deadline) return version;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  commands::Outcome request(std::uint8_t reason) {
    return run_command(stream::request_key_frame(state, reason));
  }

  nlohmann::ordered_json stats() { return run_command(stream::get_connection_stats(state)).value; }

  std::vector<Bytes> sent_to_agent() const {
    std::vector<Bytes> sent;
    for (auto& message : relay.forwarded()) {
      if (message.direction == Direction::viewer_to_agent) sent.push_back(message.bytes);
    }
    return sent;
  }

  // The agent's events of one type in this session.
  nlohmann::json agent_events(std::string_view type, std::size_t count = 1) {
    nlohmann::json events;
    EXPECT_TRUE(server.wait_agent_event(type, count, std::chrono::seconds(10), &events, session_id)) << type;
    nlohmann::json of_type = nlohmann::json::array();
    for (const auto& event : events) {
      if (event.value("type", "") == type) of_type.push_back(event);
    }
    return of_type;
  }

  // Video messages from get_frame, skipping every other type.
  protocol::VideoFrameHeader next_video() {
    for (;;) {
      auto frame = run_command(stream::get_frame(state));
      if (!frame.value.is_string()) {
        ADD_FAILURE() << "the stream ended";
        return {};
      }
      const auto message = testing::from_base64(frame.value.get<std::string>());
      if (auto video = protocol::parse_video_frame(message)) return video->header;
    }
  }

  // The header of the first key frame among the next `limit` video messages, if any.
  std::optional<protocol::VideoFrameHeader> key_frame_within(int limit) {
    for (int i = 0; i < limit; ++i) {
      const auto header = next_video();
      if (header.key_frame) return header;
    }
    return std::nullopt;
  }

  void control(const std::string& target, const nlohmann::json& body) {
    auto reply = server.request("POST", target, body.dump());
    ASSERT_EQ(reply.status, 200u) << target << ": " << reply.body;
  }

  testing::DemoServerProcess server;
  WireRelay relay;
  session::SessionState state;
  std::string token;
  std::string session_id;
};

class KeyFrameRequest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StreamLog::instance(); }
};

TEST_F(KeyFrameRequest, GoesOutSealedUnderTheViewerToAgentKeyWithItsReasonOncePerInterval) {
  ViewerSession session(with_flags({}));
  session.start_keyed();
  ASSERT_EQ(session.settled_version(), 2);

  auto first = session.request(4);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.value, true);
  // Back to back: the second falls within the interval and is not sent.
  auto second = session.request(2);
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(second.value, false);

  // The agent opened it under its version-2 key as exactly the type and the reason.
  const auto events = session.agent_events("key_frame_request");
  ASSERT_EQ(events.size(), 1u) << events.dump();
  EXPECT_EQ(events[0]["reason"], 4);
  EXPECT_EQ(events[0]["answered"], false) << "the test agent sends no video";
  EXPECT_EQ(session.server.agent_received(1, std::chrono::seconds(10), session.session_id),
            (std::vector<Bytes>{{0x21, 0x04}}));
  EXPECT_TRUE(session.server.agent_undecryptable(session.session_id).empty());

  // On the wire: the key message, the offer, and the request as the first envelope of the
  // viewer's own counting under the new key.
  const auto sent = session.sent_to_agent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].at(0), 0x06);
  EXPECT_EQ(counter_of(sent[1]), std::uint64_t{1} << 63);
  EXPECT_EQ(sent[2].size(), 2 + kEnvelopeOverhead);
  EXPECT_EQ(counter_of(sent[2]), 0u);

  const auto stats = session.stats();
  EXPECT_EQ(stats["key_frame_requests"], 1);
  auto it = stats.begin();
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_EQ((it++).key(), "rtt_ms");
  EXPECT_EQ((it++).key(), "video_dropped");
  EXPECT_EQ(it.key(), "key_frame_requests") << "after the keys that were there before";

  // No stream, no request.
  run_command(stream::stop_stream(session.state));
  EXPECT_EQ(session.request(1).value, false);
}

TEST_F(KeyFrameRequest, NothingGoesOutBeforeKeyingNorUnderVersionOne) {
  ViewerSession session(with_flags({"--protocol", "1"}));
  session.server.agent_auto_key(false);
  auto started = run_command(stream::start_stream(session.state, session.relay.url(), session.token,
                                                  session.session_id));
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_EQ(session.request(1).value, false) << "not keyed";

  ASSERT_TRUE(session.server.wait_agent_event("key_derived", 1, std::chrono::seconds(10), nullptr,
                                              session.session_id));
  session.server.agent_send_key(std::nullopt, session.session_id);
  ASSERT_TRUE(StreamLog::instance().wait_for(kKeyed));
  // The answer is awaited (or, on a very slow run, the hold has ended on version 1): not sent.
  EXPECT_EQ(session.request(1).value, false);
  ASSERT_EQ(session.settled_version(), 1);
  for (std::uint8_t reason = 0; reason <= 5; ++reason) {
    EXPECT_EQ(session.request(reason).value, false) << "version 1, reason " << int{reason};
  }

  // A version-1 agent takes 0x21 for an unknown type: sealed by hand through send_input, it
  // reaches the agent as any message does and asks for nothing.
  auto by_hand = run_command(stream::send_input(session.state, Bytes{0x21, 0x01}));
  ASSERT_TRUE(by_hand.ok) << by_hand.error;
  // Everything the viewer sealed has reached the agent once the clipboard text has: the offer
  // (which this agent does not know), the message sealed by hand and the text, nothing else.
  auto marker = run_command(commands::clipboard::send_clipboard(session.state, "marker"));
  ASSERT_TRUE(marker.ok) << marker.error;
  const auto received = session.server.agent_received(3, std::chrono::seconds(10), session.session_id);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0], (Bytes{0x20, 2, 0, 1}));
  EXPECT_EQ(received[1], (Bytes{0x21, 0x01}));
  EXPECT_EQ(received[2].at(0), 0x0A);
  nlohmann::json events;
  ASSERT_TRUE(session.server.wait_agent_event("connected", 1, std::chrono::seconds(10), &events,
                                              session.session_id));
  for (const auto& event : events) EXPECT_NE(event.value("type", ""), "key_frame_request") << event.dump();
  EXPECT_EQ(session.stats()["key_frame_requests"], 0);
}

TEST_F(KeyFrameRequest, AFullQueueMakesTheViewerAskByItselfWithReasonThree) {
  ViewerSession session(with_flags({}));
  session.start_keyed();
  ASSERT_EQ(session.settled_version(), 2);

  std::vector<Bytes> video;
  for (std::uint8_t i = 0; i < 8; ++i) {
    Bytes message(20, i);
    message[0] = 0x01;
    message[9] = 1;  // key frames: the page path's rules let each through to the queue
    video.push_back(message);  // nothing is fetched: 5 fit, 3 are dropped
  }
  session.server.agent_send(video, session.session_id);

  const auto events = session.agent_events("key_frame_request");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["reason"], 3);
  nlohmann::ordered_json stats;
  for (int i = 0; i < 500; ++i) {
    stats = session.stats();
    if (stats["video_dropped"] == 3 && stats["key_frame_requests"] >= 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(stats["video_dropped"], 3) << stats.dump();
  EXPECT_GE(stats["key_frame_requests"].get<int>(), 1) << stats.dump();
  EXPECT_LE(stats["key_frame_requests"].get<int>(), 3) << stats.dump();

  // A new connection has its own count and its own limit.
  run_command(stream::stop_stream(session.state));
  ASSERT_TRUE(StreamLog::instance().wait_for_readers_to_end());
  StreamLog::instance().clear();
  session.session_id = session.server.create_session(session.token);
  session.start_keyed();
  ASSERT_EQ(session.settled_version(), 2);
  EXPECT_EQ(session.stats()["key_frame_requests"], 0);
  EXPECT_EQ(session.request(0).value, true);
}

// The media agent at a small size, sending key frames only when it must.
std::vector<std::string> media_flags() {
  return {"--agent", "media", "--test-control", "--password-iterations", "1000",
          "--video", "256x144@30", "--keyint", "never"};
}

class DemoAgentKeyFrames : public KeyFrameRequest {
 protected:
  // A keyed version-2 stream of video (no sound), fetched steadily from here on.
  static void start_video(ViewerSession& session) {
    session.start_keyed();
    ASSERT_EQ(session.settled_version(), 2);
    session.control("/test/agent/audio", {{"silent", true}});
    // Until the fetching began the queue may have overflowed, and the viewer then asked for a
    // key frame by itself: a second of pictures lets that one go by.
    for (int i = 0; i < 30; ++i) session.next_video();
  }

  static int requests_sent(ViewerSession& session) {
    return session.stats()["key_frame_requests"].get<int>();
  }
};

TEST_F(DemoAgentKeyFrames, WithKeyintNeverTheNextKeyFrameComesOnRequest) {
  ViewerSession session(media_flags());
  start_video(session);
  const int asked_before = requests_sent(session);
  EXPECT_FALSE(session.key_frame_within(20));
  // The viewer did not ask by itself meanwhile (its queue never overflowed).
  ASSERT_EQ(requests_sent(session), asked_before);

  EXPECT_EQ(session.request(0).value, true);
  // Pictures made before the request arrived are still on their way.
  EXPECT_TRUE(session.key_frame_within(15));
  const auto events = session.agent_events("key_frame_request", asked_before + 1);
  ASSERT_EQ(events.size(), asked_before + 1u);
  EXPECT_EQ(events.back()["reason"], 0);
  EXPECT_EQ(events.back()["answered"], true);
}

// The agent drops three pictures: the viewer notices the gap in the H.264 stream itself, keeps the
// deltas after it from the page and asks for a key frame (reason 2), with which the picture goes on.
TEST_F(DemoAgentKeyFrames, DroppedVideoLeavesAGapAndTheViewerAsksForAKeyFrameItself) {
  ViewerSession session(media_flags());
  start_video(session);
  const int asked_before = requests_sent(session);
  auto previous = session.next_video();
  session.control("/test/agent/drop_video", {{"count", 3}});

  std::optional<protocol::VideoFrameHeader> after_gap;
  for (int i = 0; i < 60 && !after_gap; ++i) {
    const auto header = session.next_video();
    if (header.sequence != previous.sequence + 1) {
      after_gap = header;
    } else {
      EXPECT_FALSE(header.key_frame) << "no key frame before the gap";
    }
    previous = header;
  }
  ASSERT_TRUE(after_gap) << "no gap in the frame numbers";
  EXPECT_TRUE(after_gap->key_frame) << "a delta after the gap reached the page";
  const auto events = session.agent_events("key_frame_request", asked_before + 1);
  ASSERT_GE(events.size(), asked_before + 1u);
  EXPECT_EQ(events[asked_before]["reason"], 2);
  EXPECT_EQ(events[asked_before]["answered"], true);
}

TEST_F(DemoAgentKeyFrames, TheKeyIntervalCanBeChangedWhileStreaming) {
  ViewerSession session(media_flags());
  start_video(session);
  const int asked_before = requests_sent(session);
  session.control("/test/agent/video", {{"keyint", 5}});
  // Periodic key frames now: several among the next pictures, with no request.
  int key_frames = 0;
  for (int i = 0; i < 40; ++i) key_frames += session.next_video().key_frame ? 1 : 0;
  EXPECT_GE(key_frames, 4);

  session.control("/test/agent/video", {{"keyint", "never"}});
  for (int i = 0; i < 10; ++i) session.next_video();  // pictures already made
  EXPECT_FALSE(session.key_frame_within(20));
  ASSERT_EQ(requests_sent(session), asked_before) << "the viewer's own queue dropped video";

  for (const auto& bad : {nlohmann::json(0), nlohmann::json("sometimes"), nlohmann::json(-5),
                          nlohmann::json(100001), nlohmann::json(true)}) {
    const auto reply =
        session.server.request("POST", "/test/agent/video", nlohmann::json{{"keyint", bad}}.dump());
    EXPECT_EQ(reply.status, 400u) << bad.dump();
  }
}

}  // namespace
}  // namespace kelvane_viewer_lib
