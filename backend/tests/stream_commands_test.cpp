// start_stream, its reader task and the stream commands against the demo server and its
// scriptable test agent: key exchange and sealed traffic seen from the agent's side, what reaches
// the frame queue and what the session keeps, the queue's bound, the stream's end, hostile input.

// Runs against the demo server started by the shared test support.
#include "commands/base64.h"
#include "commands/clipboard.h"
#include "commands/stream.h"
#include "protocol/messages.h"
#include "session/session_state.h"
#include "support/command_runner.h"
#include "support/demo_agent_online.h"
#include "support/demo_server_process.h"
#include "support/stream_log.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <thread>

namespace kelvane_viewer_lib {
namespace {

using bridge::Outcome;
using Bytes = std::vector<std::uint8_t>;
using test_support::finish_command;
using test_support::is_pending;
using test_support::run_command;
using test_support::start_command;
using test_support::StreamLog;
using testing::DemoServerProcess;
namespace stream = commands::stream;
namespace clipboard = commands::clipboard;

// These three texts have to match what the stream code logs, because the tests wait for them as
// signals. Rewording a log line there makes the waits here run out.
constexpr const char* kKeyed = "E2E: Key exchange complete - all traffic is now encrypted";
constexpr const char* kKeyFailed = "E2E: Key exchange failed!";
constexpr const char* kReaderEnded = "Stream reader task ended";

// Fetched frames are base64 text, so expected bytes are encoded before they are compared. The
// encoder itself is checked against known values in stream_encoding_test.cpp.
std::string base64(const Bytes& bytes) { return commands::encode_base64(bytes); }

Bytes clipboard_message(std::string_view text) { return protocol::build_clipboard(text); }

// A message of a type outside the catalogue that the page would ignore: easy to tell apart.
// (0x30-0x36 are a file transfer's and never reach the page.)
Bytes marker(std::uint8_t n) { return {0x7E, n, static_cast<std::uint8_t>(~n)}; }

// One server and one login serve the whole suite, while each test gets a new session state and a
// cleared log. Tests that need a working key begin with start_keyed; tests that withhold or spoil
// the agent's key use start and wait for the agent's events themselves.
class StreamCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StreamLog::instance();  // the capture is in place before any stream runs
    server_ = new DemoServerProcess();
    token_ = new std::string(server_->login());
    // The streams need the agent at the other end. Without it the tests would fail one by one on
    // their timeouts, so the suite gives up here with one clear message.
    if (!test_support::wait_for_demo_agent(*server_, *token_)) {
      throw std::runtime_error("the demo agent did not come online");
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    delete token_;
  }

  void SetUp() override {
    // Tests that switch the agent's automatic key off do not switch it back on, so later tests
    // depend on this reset to get a keyed stream.
    server_->request("POST", "/test/agent/reset");
    // Several tests check exact log counts or positions, which hold only if lines of earlier tests
    // are gone.
    StreamLog::instance().clear();
  }
  void TearDown() override {
    // Some tests have already stopped their stream when they get here, so stop_stream has to
    // accept a session without one.
    run_command(stream::stop_stream(state_));
    // Readers end once the server answers the close; none may log into the next test.
    EXPECT_TRUE(StreamLog::instance().wait_for_readers_to_end());
  }

  static DemoServerProcess& server() { return *server_; }
  static const std::string& token() { return *token_; }

  // A new session on the agent's machine and a stream on it; returns the session id.
  std::string start(session::SessionState& state) {
    // Each call makes a new session, and its id goes into later server calls so that events and
    // messages of another stream do not mix in.
    std::string session_id = server().create_session(token());
    auto outcome = run_command(stream::start_stream(state, server().url(), token(), session_id));
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns the session id.
    EXPECT_TRUE(outcome.ok) << outcome.error;
    return session_id;
  }

  // Starts a stream and waits until both ends hold the shared key.
  std::string start_keyed(session::SessionState& state, std::size_t keyed_before = 0) {
    auto session_id = start(state);
    // The two ends finish the exchange at different moments: this event stands for the agent, the
    // log line below for the viewer.
    EXPECT_TRUE(server().wait_agent_event("key_derived", 1, std::chrono::seconds(10), nullptr,
                                          session_id));
    EXPECT_TRUE(StreamLog::instance().wait_for(kKeyed, keyed_before + 1));
    return session_id;
  }

  // Sends `messages` from the agent followed by a clipboard text, and waits until that text has
  // arrived: the reader handles messages in order, so everything before it has been handled.
  void agent_send_and_settle(const std::vector<Bytes>& messages, const std::string& session_id,
                             session::SessionState& state) {
    auto all = messages;
    // Clipboard text goes to its own slot and takes no place in the frame queue, so this works
    // even while that queue is full.
    all.push_back(clipboard_message("settled"));
    server().agent_send(all, session_id);
    // 2000 tries with 5 ms between them give the agent at least ten seconds. A fetch empties the
    // clipboard slot, so this loop can also swallow clipboard texts passed in `messages`.
    for (int i = 0; i < 2000; ++i) {
      auto text = run_command(clipboard::get_remote_clipboard(state));
      if (text.value == "settled") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // FAIL leaves this helper but not the test that called it, which runs on with the failure
    // recorded.
    FAIL() << "the agent's messages were not handled";
  }

  // Returns the next queued message as base64, or nullopt once get_frame answers null. On a
  // running stream with an empty queue get_frame stays pending, so call this when a message is due
  // or no stream is running; otherwise use start_command.
  std::optional<std::string> frame(session::SessionState& state) {
    auto outcome = run_command(stream::get_frame(state));
    EXPECT_TRUE(outcome.ok);
    if (outcome.value.is_null()) return std::nullopt;
    return outcome.value.get<std::string>();
  }

  // GoogleTest builds a new fixture object for each test, so keys, queue, clipboard and statistics
  // start out empty.
  session::SessionState state_;

 private:
  // Static because SetUpTestSuite runs before a fixture object exists, and pointers so that the
  // server starts and ends with the suite rather than with the program.
  static DemoServerProcess* server_;
  static std::string* token_;
};

DemoServerProcess* StreamCommands::server_ = nullptr;
std::string* StreamCommands::token_ = nullptr;

TEST_F(StreamCommands, KeyExchangeThenSealedTrafficBothWays) {
  auto session_id = start_keyed(state_);

  nlohmann::json events;
  // start_keyed has already waited for this event; the call is repeated to get the session's event
  // list.
  server().wait_agent_event("key_derived", 1, std::chrono::seconds(1), &events, session_id);
  // The viewer's first message is its bare 32-byte key; nothing came before it.
  std::vector<nlohmann::json> viewer_events;
  // Other events, such as key_derived, are skipped. A sealed message sent ahead of the key would
  // show up here as a leading "received".
  for (const auto& event : events) {
    if (event["type"] == "viewer_key" || event["type"] == "received") viewer_events.push_back(event);
  }
  // Stops the test before front() is called on an empty vector, which would be undefined.
  ASSERT_FALSE(viewer_events.empty());
  EXPECT_EQ(viewer_events.front()["type"], "viewer_key");
  EXPECT_EQ(viewer_events.front()["len"], 32);
  EXPECT_TRUE(server().agent_undecryptable(session_id).empty());

  const Bytes mouse = {0x04, 0xFF, 0x7F, 0x00, 0x80, 0x00, 0x01, 0x00, 0x00};
  ASSERT_TRUE(run_command(stream::send_input(state_, mouse)).ok);
  ASSERT_TRUE(run_command(stream::send_input(state_, {})).ok);
  ASSERT_TRUE(run_command(clipboard::send_clipboard(state_, "pässwörd")).ok);
  // Waiting for three messages also proves that the empty one was really sent and not skipped; its
  // place between the other two shows that order is kept.
  auto received = server().agent_received(3, std::chrono::seconds(10), session_id);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0], mouse);
  EXPECT_EQ(received[1], Bytes{});  // an empty input message travels as an empty plaintext
  EXPECT_EQ(received[2], clipboard_message("pässwörd"));

  // Agent to viewer: video, audio, cursor, a sealed 0x06 and unknown types reach the page as sent.
  const std::vector<Bytes> sent = {
      {0x01, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 0, 0, 0, 0, 0, 0, 0, 1, 0x65},
      {0x02, 0x80, 0xBB, 0, 0, 2, 0, 0, 0, 0x80, 0x3F},
      {0x06, 9, 9, 9},
      {0x00},
      {0xFF, 0xFE}};
  server().agent_send(sent, session_id);
  // Five messages are as many as the queue holds, so none is dropped even if all arrive before the
  // first fetch. A sixth in `sent` could get lost.
  for (const auto& message : sent) EXPECT_EQ(frame(state_), base64(message));
}

TEST_F(StreamCommands, ClipboardAndStatisticsGoToTheirSlotsNotTheQueue) {
  auto session_id = start_keyed(state_);

  Bytes short_clipboard = {0x0A, 0, 0, 0, 0};          // n = 0 and nothing after: dropped
  Bytes overlong_clipboard = {0x0A, 9, 0, 0, 0, 'a'};  // n larger than what is there: dropped
  Bytes bad_utf8 = {0x0A, 2, 0, 0, 0, 0xC3, 0x28};     // not UTF-8: dropped
  Bytes short_stats = protocol::build_system_stats(1, 2, 3, 4);
  short_stats.pop_back();  // 24 bytes: dropped
  // The good messages come first and the malformed ones after them, so a malformed one that was
  // wrongly accepted would overwrite the slot values checked below.
  server().agent_send({clipboard_message("héllo"), protocol::build_system_stats(1234, 2048, 8192, 321),
                       short_clipboard, overlong_clipboard, bad_utf8, short_stats, marker(1)},
                      session_id);

  // The marker is the first thing queued: nothing before it reached the page.
  EXPECT_EQ(frame(state_), base64(marker(1)));
  // Fetching takes the text out of its slot, so the second call gets null. Statistics behave
  // differently: they stay and can be read again.
  EXPECT_EQ(run_command(clipboard::get_remote_clipboard(state_)).value, "héllo");
  EXPECT_TRUE(run_command(clipboard::get_remote_clipboard(state_)).value.is_null());
  const auto stats = run_command(stream::get_remote_stats(state_)).value;
  // Comparing the dumped text pins the order of the fields as well as their values. The processor
  // load travels in hundredths of a percent: 1234 becomes 12.34.
  EXPECT_EQ(stats.dump(),
            R"({"cpu_percent":12.34,"mem_used_mb":2048,"mem_total_mb":8192,"process_count":321})");
  EXPECT_EQ(run_command(stream::get_remote_stats(state_)).value, stats);
  // The count is in characters, not bytes: "héllo" has 5 characters but takes 6 bytes in UTF-8. A
  // count of 1 also shows that the dropped clipboard messages logged no such line.
  EXPECT_EQ(StreamLog::instance().count("Remote clipboard: 5 chars"), 1u);

  // An empty text needs one byte after the length; two texts before a fetch: the second wins.
  agent_send_and_settle({{0x0A, 0, 0, 0, 0, 0xEE}}, session_id, state_);
  // The same empty text is sent again with nothing after it, so that it stays in the slot and can
  // be seen. In the round above "settled" followed it.
  server().agent_send({{0x0A, 0, 0, 0, 0, 0xEE}}, session_id);
  nlohmann::ordered_json text;
  // Null means that nothing has arrived yet, while an empty string is a real text and ends the
  // loop.
  for (int i = 0; i < 2000 && text.is_null(); ++i) {
    text = run_command(clipboard::get_remote_clipboard(state_)).value;
    if (text.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(text, "");
  // One line for each of the two sends.
  EXPECT_EQ(StreamLog::instance().count("Remote clipboard: 0 chars"), 2u);

  // Statistics survive stop_stream.
  run_command(stream::stop_stream(state_));
  EXPECT_EQ(run_command(stream::get_remote_stats(state_)).value, stats);
  // The empty text was already fetched in the loop above, so the slot is empty.
  EXPECT_TRUE(run_command(clipboard::get_remote_clipboard(state_)).value.is_null());
}

TEST_F(StreamCommands, QueueHoldsFiveAndDropsWhatFindsItFull) {
  auto session_id = start_keyed(state_);
  std::vector<Bytes> eight;
  for (std::uint8_t i = 0; i < 8; ++i) eight.push_back(marker(i));
  // Nothing is fetched while the eight markers arrive, so 0 to 4 fill the queue and 5 to 7 find it
  // full.
  agent_send_and_settle(eight, session_id, state_);

  for (std::uint8_t i = 0; i < 5; ++i) EXPECT_EQ(frame(state_), base64(marker(i)));
  auto waiting = start_command(stream::get_frame(state_));
  // Gives the pending command time to finish if a sixth marker had been kept after all.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(is_pending(waiting)) << "markers 5 to 7 found the queue full and were dropped";

  // A new message both releases the waiting call and shows that the queue takes messages again
  // after it was full.
  server().agent_send({marker(42)}, session_id);
  EXPECT_EQ(finish_command(waiting).value, base64(marker(42)));
}

TEST_F(StreamCommands, VideoLoggingIsThinned) {
  auto session_id = start_keyed(state_);
  std::vector<Bytes> video;
  for (int i = 1; i <= 200; ++i) {
    // The lengths vary with i so that each logged size can be tied to its frame: frame 100 has 14
    // + 100 % 7 = 16 bytes, frame 200 has 14 + 200 % 7 = 18.
    Bytes message(14 + static_cast<std::size_t>(i % 7), 0);
    message[0] = 0x01;
    video.push_back(std::move(message));
  }
  agent_send_and_settle(video, session_id, state_);
  std::vector<std::string> logged;
  for (const auto& message : StreamLog::instance().messages()) {
    if (message.starts_with("Frame #")) logged.push_back(message);
  }
  // The first three frames are logged, then every hundredth. Nobody fetches here, so the queue is
  // full after five frames, yet the numbering runs on to 200: frames are counted whether or not
  // they are queued.
  EXPECT_EQ(logged, (std::vector<std::string>{"Frame #1: 15 bytes", "Frame #2: 16 bytes",
                                              "Frame #3: 17 bytes", "Frame #100: 16 bytes",
                                              "Frame #200: 18 bytes"}));
}

TEST_F(StreamCommands, AfterTheServerClosesQueuedMessagesAreFetchedThenGetFrameAnswersNull) {
  auto session_id = start_keyed(state_);
  // Settling first makes sure both markers are queued before the connection goes away.
  agent_send_and_settle({marker(1), marker(2)}, session_id, state_);
  server().agent_close("close", session_id);
  ASSERT_TRUE(StreamLog::instance().wait_for(kReaderEnded));
  EXPECT_EQ(StreamLog::instance().count("WebSocket closed by server"), 1u);

  EXPECT_EQ(frame(state_), base64(marker(1)));
  EXPECT_EQ(frame(state_), base64(marker(2)));
  EXPECT_FALSE(frame(state_)) << "the ended stream's queue reports its end";
  // Asked twice because the end has to be lasting: a later call must not hang on a queue that
  // nothing fills any more.
  EXPECT_FALSE(frame(state_));
  // The key is still installed, the sending half is gone.
  EXPECT_EQ(run_command(stream::send_input(state_, {0x05, 0x41, 0, 0, 0, 0})).error,
            "Not connected");
  EXPECT_EQ(run_command(clipboard::send_clipboard(state_, "x")).error, "Not connected");
  EXPECT_TRUE(run_command(stream::stop_stream(state_)).ok);
  EXPECT_FALSE(frame(state_));
}

TEST_F(StreamCommands, AGetFrameWaitingWhenTheServerClosesAnswersNull) {
  auto session_id = start_keyed(state_);
  auto waiting = start_command(stream::get_frame(state_));
  // Lets the call reach its wait, so that the close has to wake it. Without the pause the close
  // might come first and the test would check a different path.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(is_pending(waiting));
  server().viewer_close("close", session_id);
  EXPECT_TRUE(finish_command(waiting).value.is_null());
  EXPECT_TRUE(StreamLog::instance().wait_for(kReaderEnded));
}

TEST_F(StreamCommands, StopStreamReleasesAWaitingGetFrameAndClosesTheConnection) {
  EXPECT_FALSE(frame(state_)) << "no stream yet: null at once";
  auto session_id = start_keyed(state_);
  auto waiting = start_command(stream::get_frame(state_));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(is_pending(waiting));

  EXPECT_TRUE(run_command(stream::stop_stream(state_)).ok);
  // The waiting call has to come back by itself; a page left hanging here would never learn that
  // its stream is over.
  EXPECT_TRUE(finish_command(waiting).value.is_null());
  EXPECT_FALSE(frame(state_));
  // After a server close the same call says "Not connected". Here the key is gone too, and sealing
  // fails before the connection matters.
  EXPECT_EQ(run_command(stream::send_input(state_, {0x10, 0})).error, "Encryption failed");
  EXPECT_TRUE(server().wait_agent_event("closed", 1, std::chrono::seconds(10), nullptr, session_id));
  EXPECT_TRUE(StreamLog::instance().wait_for(kReaderEnded));
}

TEST_F(StreamCommands, AgentKeyOfTheWrongLengthLeavesTheStreamUnkeyed) {
  // One byte short, one byte long and empty: the lengths on either side of the valid 32, and the
  // smallest possible one.
  for (std::size_t length : {31u, 33u, 0u}) {
    SCOPED_TRACE(length);
    StreamLog::instance().clear();
    // Has to be set before the stream starts, or the agent would answer with its proper key first.
    server().agent_auto_key(false);
    // Each length needs a session that has never seen a key, so the loop uses its own state
    // instead of the fixture's.
    session::SessionState state;
    auto session_id = start(state);
    ASSERT_TRUE(server().wait_agent_event("key_derived", 1, std::chrono::seconds(10), nullptr,
                                          session_id));
    server().agent_send_key(length, session_id);
    ASSERT_TRUE(StreamLog::instance().wait_for(kKeyFailed));
    EXPECT_EQ(StreamLog::instance().count("E2E: Received agent public key (" +
                                          std::to_string(length) + " bytes)"),
              1u);
    // The private key is used up: even the proper key fails now.
    server().agent_send_key(std::nullopt, session_id);
    // The first failure is already in the log, so the wait is for the second.
    ASSERT_TRUE(StreamLog::instance().wait_for(kKeyFailed, 2));
    EXPECT_EQ(StreamLog::instance().count(kKeyed), 0u);

    EXPECT_EQ(run_command(stream::send_input(state, {0x05, 0x41, 0, 0, 0, 0})).error,
              "Encryption failed");
    server().agent_send_raw({{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02}}, session_id);
    ASSERT_TRUE(StreamLog::instance().wait_for("E2E: Failed to decrypt (14 bytes)"));
    // TearDown stops the stream of state_ but not of this local state. It has to end here, and its
    // reader with it, before the next round clears the log.
    run_command(stream::stop_stream(state));
    ASSERT_TRUE(StreamLog::instance().wait_for_readers_to_end());
  }
}

TEST_F(StreamCommands, SecondAgentKeyIsRefusedAndTheFirstKeyStays) {
  auto session_id = start_keyed(state_);
  server().agent_send_key(std::nullopt, session_id);
  // The late key is logged as a failed exchange, yet the traffic below still works in both
  // directions, so the refusal leaves the installed key untouched.
  ASSERT_TRUE(StreamLog::instance().wait_for(kKeyFailed));
  ASSERT_TRUE(run_command(stream::send_input(state_, {0x10, 1})).ok);
  EXPECT_EQ(server().agent_received(1, std::chrono::seconds(10), session_id)[0], (Bytes{0x10, 1}));
  server().agent_send({marker(7)}, session_id);
  EXPECT_EQ(frame(state_), base64(marker(7)));
}

TEST_F(StreamCommands, WithoutTheAgentsKeyNothingIsSentAndNothingIsOpened) {
  server().agent_auto_key(false);
  auto session_id = start(state_);
  ASSERT_TRUE(server().wait_agent_event("key_derived", 1, std::chrono::seconds(10), nullptr,
                                        session_id));

  EXPECT_EQ(run_command(stream::send_input(state_, {0x04, 0, 0, 0, 0, 0, 0, 0, 0})).error,
            "Encryption failed");
  // Clipboard text is refused too rather than sent through the relay unsealed.
  EXPECT_EQ(run_command(clipboard::send_clipboard(state_, "hunter2")).error, "Encryption failed");

  // The third message is a well-formed clipboard message for "abc" in plain form. If the viewer
  // took unsealed data, the text would turn up in the slot checked below.
  server().agent_send_raw({{0x01, 0xAA}, {}, {0x0A, 3, 0, 0, 0, 'a', 'b', 'c'}}, session_id);
  // The 8-byte message was sent last and the reader works in order, so the other two failures are
  // already logged when they are counted.
  ASSERT_TRUE(StreamLog::instance().wait_for("E2E: Failed to decrypt (8 bytes)"));
  EXPECT_EQ(StreamLog::instance().count("E2E: Failed to decrypt (2 bytes)"), 1u);
  EXPECT_EQ(StreamLog::instance().count("E2E: Failed to decrypt (0 bytes)"), 1u);
  EXPECT_TRUE(run_command(clipboard::get_remote_clipboard(state_)).value.is_null());

  // Whatever the agent saw after the key was not our input or clipboard.
  run_command(stream::stop_stream(state_));
  // Once the agent has seen the close, nothing more can arrive from this stream, so the empty
  // lists below are final.
  ASSERT_TRUE(server().wait_agent_event("closed", 1, std::chrono::seconds(10), nullptr, session_id));
  EXPECT_TRUE(server().agent_received(0, std::chrono::seconds(1), session_id).empty());
  EXPECT_TRUE(server().agent_undecryptable(session_id).empty());
}

TEST_F(StreamCommands, GarbageAndResetEndOnlyTheReaderNotTheProcess) {
  auto session_id = start_keyed(state_);
  server().agent_send_raw({{0x00, 0x01}, Bytes(100, 0x00), {0x07, 1, 2}}, session_id);
  // Waits for the last of the three messages, which means the ones before it have been handled.
  ASSERT_TRUE(StreamLog::instance().wait_for("E2E: Failed to decrypt (3 bytes)"));
  EXPECT_EQ(StreamLog::instance().count("E2E: Failed to decrypt (100 bytes)"), 1u);
  server().agent_send({marker(3)}, session_id);
  EXPECT_EQ(frame(state_), base64(marker(3))) << "the stream goes on after garbage";

  server().viewer_close("reset", session_id);
  ASSERT_TRUE(StreamLog::instance().wait_for(kReaderEnded));
  EXPECT_EQ(StreamLog::instance().count_starting_with("WebSocket error: "), 1u);
  EXPECT_EQ(run_command(stream::send_input(state_, {0x10, 0})).error, "Not connected");

  // A new stream works as before.
  run_command(stream::stop_stream(state_));
  // The first stream's completion line is still in the log, hence the 1.
  auto next = start_keyed(state_, 1);
  ASSERT_TRUE(run_command(stream::send_input(state_, {0x10, 1})).ok);
  EXPECT_EQ(server().agent_received(1, std::chrono::seconds(10), next)[0], (Bytes{0x10, 1}));
}

TEST_F(StreamCommands, AReplacedConnectionIsClosedAndTheNewerOneStaysConnected) {
  auto first = start_keyed(state_);
  // Leaves marker 1 unfetched in the first stream's queue on purpose; the end of the test shows
  // that it does not turn up in the second stream.
  agent_send_and_settle({marker(1)}, first, state_);
  auto second = start_keyed(state_, 1);
  ASSERT_NE(first, second);

  // The viewer closes the older connection itself; its reader ends without touching the newer
  // connection's queue or sending half.
  nlohmann::json events;
  ASSERT_TRUE(server().wait_agent_event("closed", 1, std::chrono::seconds(10), &events, first));
  // The session's events in order; its close is the one of type "closed".
  const auto closed = std::find_if(events.begin(), events.end(),
                                   [](const nlohmann::json& event) { return event.at("type") == "closed"; });
  ASSERT_NE(closed, events.end());
  EXPECT_EQ(closed->at("by"), "peer");
  // The second stream is still running, so this line comes from the first stream's reader. Sending
  // and receiving are checked after it because that reader's cleanup is what could damage the
  // newer connection.
  ASSERT_TRUE(StreamLog::instance().wait_for(kReaderEnded));
  ASSERT_TRUE(run_command(stream::send_input(state_, {0x10, 1})).ok);
  EXPECT_EQ(server().agent_received(1, std::chrono::seconds(10), second)[0], (Bytes{0x10, 1}));
  server().agent_send({marker(2)}, second);
  EXPECT_EQ(frame(state_), base64(marker(2))) << "the older connection's queued message went with its queue";
  EXPECT_EQ(StreamLog::instance().count_starting_with("E2E: Failed to decrypt"), 0u);
}

TEST_F(StreamCommands, ConnectLogLineNeverShowsTheToken) {
  std::string session_id = server().create_session(token());
  ASSERT_TRUE(run_command(stream::start_stream(state_, server().url(), token(), session_id)).ok);
  const std::string expected = "Connecting viewer WebSocket to: ws://127.0.0.1:" +
                               std::to_string(server().port()) + "/ws/viewer?session_id=" +
                               session_id + "&token=<redacted>";
  // start_stream writes these three lines before it returns, so no wait is needed. The key
  // exchange may add more at any time, which is why the size is checked as a minimum.
  auto messages = StreamLog::instance().messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], expected);
  EXPECT_EQ(messages[1], "Viewer WebSocket connected");
  EXPECT_EQ(messages[2], "E2E: Sent public key to agent (32 bytes)");
  for (const auto& message : messages) {
    EXPECT_EQ(message.find(token()), std::string::npos) << message;
  }
}

TEST_F(StreamCommands, FailedConnectionsLeaveTheSessionAlone) {
  auto session_id = start_keyed(state_);
  std::uint16_t closed_port;
  {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor is destroyed at the end of the block,
    // which leaves a port number that nobody listens on.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = acceptor.local_endpoint().port();
  }
  const std::string upper = "HTTP://127.0.0.1:" + std::to_string(server().port());
  // The explicit std::string values give the braced list one element type; without that it could
  // not be deduced.
  for (const auto& url : {"http://127.0.0.1:" + std::to_string(closed_port), upper,
                          std::string("ftp://127.0.0.1:1"), std::string()}) {
    auto outcome = run_command(stream::start_stream(state_, url, token(), session_id));
    EXPECT_FALSE(outcome.ok) << url;
    EXPECT_TRUE(outcome.error.starts_with("WebSocket connection failed: ")) << outcome.error;
    // The error text reaches the caller, so the token carried in the address must not appear in
    // it.
    EXPECT_EQ(outcome.error.find(token()), std::string::npos);
  }
  // The running stream still works.
  ASSERT_TRUE(run_command(stream::send_input(state_, {0x10, 0})).ok);
  EXPECT_EQ(server().agent_received(1, std::chrono::seconds(10), session_id)[0], (Bytes{0x10, 0}));
}

}  // namespace
}  // namespace kelvane_viewer_lib
