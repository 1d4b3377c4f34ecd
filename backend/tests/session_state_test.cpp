/*
 * Exercises SessionState, the slots that one viewer session shares between its tasks: sending
 * half, cipher, frame queue, clipboard text and latest system stats. The tests drive the slots
 * alone or with a fake sender first, then over WebSocket connections to a local test server, and
 * last from many tasks on the thread pool. set_sender hands out a ConnectionId, and calls carrying
 * the id of a replaced connection are expected to change nothing. run_on_pool sees a call through
 * to its end; a Stepper instead starts calls that are meant to wait, and settle() lets them get as
 * far as they can before is_ready looks at them.
 */
#include "session/session_state.h"

#include "crypto/e2e_crypto.h"
#include "net/websocket_client.h"
#include "session/frame_queue.h"
#include "session/spare_frames.h"
#include "support/async_test.h"
#include "support/ws_test_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::session {
namespace {

namespace asio = boost::asio;
namespace websocket = net::websocket;
using test_support::Gate;
using test_support::is_ready;
using test_support::run_on_pool;
using test_support::Stepper;
using test_support::WsTestServer;

// Every byte equals `tag`, so one comparison shows both which message arrived and that it arrived
// whole.
Bytes message(std::uint8_t tag, std::size_t size = 3) { return Bytes(size, tag); }

// A sending half that records what goes through it. send_close() can be held at a gate.
class FakeSender final : public StreamSender {
 public:
  asio::awaitable<std::optional<std::string>> send_binary(
      std::span<const std::uint8_t> bytes) override {
    // Recorded even when fail_with is set, so a test can see that a failing send was still
    // attempted.
    sent.emplace_back(bytes.begin(), bytes.end());
    co_return fail_with;
  }
  asio::awaitable<void> send_close() override {
    // Counted before the gate, so a test can tell that the close has begun while it is still being
    // held.
    ++closes;
    if (close_gate) co_await close_gate->wait();
  }

  std::vector<Bytes> sent;
  int closes = 0;
  // The result of each send: nullopt is success, a text is the cause of the failure.
  std::optional<std::string> fail_with;
  // Not owned. The gate has to outlive any send_close() that waits on it.
  Gate* close_gate = nullptr;
};

// ---- the slots without a connection -------------------------------------------------------

TEST(SessionStateTest, FreshStateIsIdle) {
  SessionState state;
  // Without a queue next_frame returns at once. Only an open, empty queue makes it wait.
  EXPECT_EQ(run_on_pool(state.next_frame()), std::nullopt);
  EXPECT_EQ(run_on_pool(state.send_binary(message(1))), "Not connected");
  EXPECT_EQ(run_on_pool(state.encrypt_input(message(4))), std::nullopt);
  // 40 bytes would have room for the 28 bytes that sealing adds, so the length alone does not rule
  // this out as an envelope.
  EXPECT_EQ(run_on_pool(state.decrypt_frame(Bytes(40, 0))), std::nullopt);
  // no_cipher differs from failed: here there is nothing to key, while failed means that a cipher
  // was there and the offered key was refused.
  EXPECT_EQ(run_on_pool(state.derive_shared_key(Bytes(32, 9))), KeyExchange::no_cipher);
  EXPECT_EQ(run_on_pool(state.take_clipboard_text()), std::nullopt);
  EXPECT_EQ(run_on_pool(state.get_system_stats()), std::nullopt);
  run_on_pool(state.push_frame(message(1)));  // no queue: dropped
  run_on_pool(state.close());                 // nothing to send, completes
  EXPECT_EQ(run_on_pool(state.next_frame()), std::nullopt);
}

TEST(SessionStateTest, CopiesAreHandlesOntoTheSameSlots) {
  SessionState state;
  // Because a copy is only a handle, a coroutine such as read_until_end can take the state by
  // value and still act on the same session.
  SessionState copy = state;
  run_on_pool(copy.set_clipboard_text("shared"));
  EXPECT_EQ(run_on_pool(state.take_clipboard_text()), "shared");
  EXPECT_EQ(run_on_pool(copy.take_clipboard_text()), std::nullopt);
}

TEST(SessionStateTest, SystemStatsAreKeptUntilReplacedAndSurviveClose) {
  SessionState state;
  const RemoteStats first{12.5f, 2048, 8192, 140};
  const RemoteStats second{3.25f, 4096, 8192, 151};
  run_on_pool(state.set_system_stats(first));
  EXPECT_EQ(run_on_pool(state.get_system_stats()), first);
  EXPECT_EQ(run_on_pool(state.get_system_stats()), first);  // reading keeps it
  run_on_pool(state.set_system_stats(second));
  // The stats outlive the session, unlike the clipboard text, which close discards.
  run_on_pool(state.close());
  EXPECT_EQ(run_on_pool(state.get_system_stats()), second);
}

TEST(SessionStateTest, ClipboardTextIsHandedOutOnce) {
  SessionState state;
  run_on_pool(state.set_clipboard_text("older"));
  // The slot holds a single text, so this overwrites "older" before anyone has read it.
  run_on_pool(state.set_clipboard_text("newer"));
  EXPECT_EQ(run_on_pool(state.take_clipboard_text()), "newer");
  EXPECT_EQ(run_on_pool(state.take_clipboard_text()), std::nullopt);

  run_on_pool(state.set_clipboard_text("pending"));
  run_on_pool(state.close());
  EXPECT_EQ(run_on_pool(state.take_clipboard_text()), std::nullopt);
}

TEST(SessionStateTest, FullQueueDropsTheSixthMessageUntilOneIsFetched) {
  SessionState state;
  run_on_pool(state.set_frame_channel(make_frame_channel(5)));
  // Tags 1 to 5 fill the five places and 6 is dropped. Fetching 1 frees a place that 7 takes, so 8
  // is dropped as well and 2, 3, 4, 5, 7 remain, in that order.
  for (std::uint8_t tag = 1; tag <= 6; ++tag) run_on_pool(state.push_frame(message(tag)));
  EXPECT_EQ(run_on_pool(state.next_frame()), message(1));
  run_on_pool(state.push_frame(message(7)));  // fits the place just freed
  run_on_pool(state.push_frame(message(8)));  // full again
  for (std::uint8_t tag : {2, 3, 4, 5, 7}) EXPECT_EQ(run_on_pool(state.next_frame()), message(tag));

  Stepper stepper;
  auto waiting = stepper.spawn(state.next_frame());
  stepper.settle();
  EXPECT_FALSE(is_ready(waiting));  // 6 and 8 were dropped, nothing is left
  // close runs on the stepper too, so that settling the one runs the other.
  auto closing = stepper.spawn(state.close());
  EXPECT_EQ(stepper.finish(waiting), std::nullopt);
  stepper.finish(closing);
}

TEST(SessionStateTest, ManyWaitingCallsTakeABurstInTheOrderTheyCame) {
  // The page keeps many get_frame calls waiting; a burst larger than the queue's 5 places must go
  // straight to them, none dropped, the oldest call getting the oldest message.
  SessionState state;
  run_on_pool(state.set_frame_channel(make_frame_channel(5)));
  Stepper stepper;
  std::vector<std::future<std::optional<Bytes>>> waiting;
  for (int i = 0; i < 12; ++i) waiting.push_back(stepper.spawn(state.next_frame()));
  // All twelve calls must be waiting before the first push. Messages for calls that had not
  // started yet would need places in the queue, and more than five of those would overflow it.
  stepper.settle();
  // push_frame reports whether the message was taken, so a false here would be a drop.
  for (std::uint8_t tag = 1; tag <= 12; ++tag) EXPECT_TRUE(run_on_pool(state.push_frame(message(tag)))) << int(tag);
  stepper.settle();
  for (std::uint8_t tag = 1; tag <= 12; ++tag) {
    ASSERT_TRUE(is_ready(waiting[tag - 1])) << int(tag);
    EXPECT_EQ(waiting[tag - 1].get(), message(tag));
  }
}

TEST(SessionStateTest, NextFrameWaitsOnAnEmptyQueueUntilAMessageArrives) {
  SessionState state;
  run_on_pool(state.push_frame(message(9)));  // before any queue: dropped
  run_on_pool(state.set_frame_channel(make_frame_channel(5)));
  Stepper stepper;
  auto waiting = stepper.spawn(state.next_frame());
  stepper.settle();
  ASSERT_FALSE(is_ready(waiting));

  // The push completes by itself, and the single message both enters the queue and wakes the
  // waiting call within one settle.
  auto push = stepper.spawn(state.push_frame(message(1)));
  stepper.settle();
  ASSERT_TRUE(is_ready(push));
  ASSERT_TRUE(is_ready(waiting));
  EXPECT_EQ(waiting.get(), message(1));
}

TEST(SessionStateTest, CloseReleasesAWaitingNextFrameAndCompletes) {
  SessionState state;
  run_on_pool(state.set_frame_channel(make_frame_channel(5)));
  Stepper stepper;
  auto waiting = stepper.spawn(state.next_frame());
  stepper.settle();
  ASSERT_FALSE(is_ready(waiting));

  auto closing = stepper.spawn(state.close());
  stepper.settle();
  ASSERT_TRUE(is_ready(waiting));
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_TRUE(is_ready(closing));
  // The queue is gone: nothing at once, no waiting.
  EXPECT_EQ(run_on_pool(state.next_frame()), std::nullopt);
}

TEST(SessionStateTest, NewFrameChannelEndsTheOldQueue) {
  SessionState state;
  run_on_pool(state.set_frame_channel(make_frame_channel(5)));
  run_on_pool(state.push_frame(message(1)));
  run_on_pool(state.set_frame_channel(make_frame_channel(5)));
  run_on_pool(state.push_frame(message(2)));
  EXPECT_EQ(run_on_pool(state.next_frame()), message(2));  // the old entry was discarded

  // A call waiting on the old queue returns nothing, and the replacement does not wait for it.
  Stepper stepper;
  auto waiting = stepper.spawn(state.next_frame());
  stepper.settle();
  ASSERT_FALSE(is_ready(waiting));
  auto replacing = stepper.spawn(state.set_frame_channel(make_frame_channel(5)));
  stepper.settle();
  ASSERT_TRUE(is_ready(waiting));
  // The waiting call is not moved over to the replacement. It gets nullopt, and its caller has to
  // ask again to wait on the new queue.
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_TRUE(is_ready(replacing));

  auto next = stepper.spawn(state.next_frame());
  stepper.settle();
  EXPECT_FALSE(is_ready(next));  // waits on the new queue
  run_on_pool(state.push_frame(message(3)));
  EXPECT_EQ(stepper.finish(next), message(3));
}

TEST(SessionStateTest, QueuedMessagesStayFetchableAfterTheConnectionEndsThenTheQueueEnds) {
  SessionState state;
  auto sender = std::make_shared<FakeSender>();
  const ConnectionId id = run_on_pool(state.set_sender(sender)).id;
  run_on_pool(state.set_frame_channel(make_frame_channel(5), id));
  run_on_pool(state.push_frame(id, message(1)));
  run_on_pool(state.push_frame(id, message(2)));
  // Ending a connection closes the queue to new messages but keeps those already in it, whereas
  // close() throws them away.
  run_on_pool(state.end_connection(id));  // what the reader does at its end

  EXPECT_EQ(run_on_pool(state.send_binary(message(5))), "Not connected");
  run_on_pool(state.push_frame(id, message(3)));  // nothing more enters an ended queue
  EXPECT_EQ(run_on_pool(state.next_frame()), message(1));
  EXPECT_EQ(run_on_pool(state.next_frame()), message(2));
  // Once the ended queue is drained, nullopt is given again and again. A later call does not start
  // to wait for messages that can no longer come.
  EXPECT_EQ(run_on_pool(state.next_frame()), std::nullopt);
  EXPECT_EQ(run_on_pool(state.next_frame()), std::nullopt);
  run_on_pool(state.close());
  EXPECT_EQ(sender->closes, 0);  // the slot was already empty
}

TEST(SessionStateTest, TheEndOfAConnectionReleasesAWaitingNextFrame) {
  SessionState state;
  const ConnectionId id = run_on_pool(state.set_sender(std::make_shared<FakeSender>())).id;
  run_on_pool(state.set_frame_channel(make_frame_channel(5), id));
  Stepper stepper;
  auto waiting = stepper.spawn(state.next_frame());
  stepper.settle();
  EXPECT_FALSE(is_ready(waiting));
  auto ending = stepper.spawn(state.end_connection(id));
  // No message was pushed at all, so the nullopt can only come from the end of the queue.
  EXPECT_EQ(stepper.finish(waiting), std::nullopt);
  stepper.finish(ending);
}

// Everything a replaced connection's reader task does is kept away from the newer connection:
// the newer cipher, queue, sender, clipboard text and statistics stay as they are.
TEST(SessionStateTest, AReplacedConnectionReachesNothingOfTheNewerOne) {
  SessionState state;
  auto older_sender = std::make_shared<FakeSender>();
  auto newer_sender = std::make_shared<FakeSender>();
  const ConnectionId older = run_on_pool(state.set_sender(older_sender)).id;
  // The older connection gets a cipher and a queue of its own first, so that the swap below has
  // something to replace in each of these slots.
  run_on_pool(state.init_crypto(older));
  run_on_pool(state.set_frame_channel(make_frame_channel(5), older));
  const RemoteStats newer_stats{2.0f, 1, 2, 3};

  // Setting the sender is by itself enough to make the older id stale. This holds before the newer
  // cipher and queue are in place, so the older reader cannot slip in between.
  const auto swap = run_on_pool(state.set_sender(newer_sender));
  const ConnectionId newer = swap.id;
  EXPECT_NE(newer, older);
  EXPECT_EQ(swap.replaced, older_sender);  // handed back for the caller to close
  EXPECT_FALSE(state.is_current(older));
  EXPECT_TRUE(state.is_current(newer));
  const auto viewer_key = run_on_pool(state.init_crypto(newer));
  run_on_pool(state.set_frame_channel(make_frame_channel(5), newer));
  run_on_pool(state.set_system_stats(newer, newer_stats));

  crypto::E2ECrypto older_agent;
  crypto::E2ECrypto newer_agent;
  ASSERT_TRUE(newer_agent.derive_shared_key(viewer_key));
  // The older agent's key would use up the newer cipher's only key agreement.
  EXPECT_EQ(run_on_pool(state.derive_shared_key(older, older_agent.public_key())), KeyExchange::replaced);
  EXPECT_EQ(run_on_pool(state.derive_shared_key(newer, newer_agent.public_key())), KeyExchange::completed);

  const auto envelope = newer_agent.encrypt(message(0x20)).value();
  // The same good envelope is offered under both ids. The refusal can therefore only be due to the
  // id, and the refused attempt must not spoil the envelope for the connection it belongs to.
  EXPECT_EQ(run_on_pool(state.decrypt_frame(older, envelope)), std::nullopt);
  EXPECT_EQ(run_on_pool(state.decrypt_frame(newer, envelope)), message(0x20));

  // Not queued, and not the older connection's drop to count: the queue is the newer one's.
  EXPECT_FALSE(run_on_pool(state.push_frame(older, message(1))));
  run_on_pool(state.set_clipboard_text(older, "from the older connection"));
  run_on_pool(state.set_system_stats(older, RemoteStats{99.0f, 9, 9, 9}));
  // The last thing an older reader does. If it took effect here, the send below would report "Not
  // connected" and the push under the newer id would be refused.
  run_on_pool(state.end_connection(older));

  EXPECT_EQ(run_on_pool(state.take_clipboard_text()), std::nullopt);
  EXPECT_EQ(run_on_pool(state.get_system_stats()), newer_stats);
  EXPECT_EQ(run_on_pool(state.send_binary(message(7))), std::nullopt);
  EXPECT_EQ(newer_sender->sent, std::vector<Bytes>{message(7)});
  EXPECT_TRUE(older_sender->sent.empty());
  EXPECT_TRUE(run_on_pool(state.push_frame(newer, message(2))));
  EXPECT_EQ(run_on_pool(state.next_frame()), message(2));  // the newer queue is open, and only its own
  run_on_pool(state.set_clipboard_text(newer, "from the newer connection"));
  EXPECT_EQ(run_on_pool(state.take_clipboard_text()), "from the newer connection");
}

TEST(SessionStateTest, SendArrivingDuringCloseWaitsAndFindsNoConnection) {
  SessionState state;
  Gate close_written;
  auto sender = std::make_shared<FakeSender>();
  // Holding send_close() at the gate keeps the close under way for as long as the test needs, so
  // that the send is sure to arrive in the middle of it.
  sender->close_gate = &close_written;
  run_on_pool(state.set_sender(sender));

  Stepper stepper;
  auto closing = stepper.spawn(state.close());
  stepper.settle();
  ASSERT_EQ(sender->closes, 1);
  // The send has to wait for the lock first and look into the slot afterwards. Had it picked up
  // the sender before waiting, the message would go out behind the close frame and `sent` would
  // not be empty.
  auto sending = stepper.spawn(state.send_binary(message(1)));
  stepper.settle();
  EXPECT_FALSE(is_ready(sending));  // `close` holds the sender lock while the frame goes out

  close_written.open();
  stepper.settle();
  ASSERT_TRUE(is_ready(closing));
  ASSERT_TRUE(is_ready(sending));
  EXPECT_EQ(sending.get(), "Not connected");
  EXPECT_TRUE(sender->sent.empty());
}

TEST(SessionStateTest, SendFailureNamesTheCauseAndKeepsTheSender) {
  SessionState state;
  auto sender = std::make_shared<FakeSender>();
  sender->fail_with = "Broken pipe";
  run_on_pool(state.set_sender(sender));
  EXPECT_EQ(run_on_pool(state.send_binary(message(1))), "Send failed: Broken pipe");
  // The first failure left the sender in its slot, so the second call tries again and names the
  // same cause instead of "Not connected". Emptying the slot is left to the end of the connection
  // or to close.
  EXPECT_EQ(run_on_pool(state.send_binary(message(2))), "Send failed: Broken pipe");
  EXPECT_EQ(sender->sent, (std::vector<Bytes>{message(1), message(2)}));
  // When the sender works again, sending resumes without another set_sender.
  sender->fail_with.reset();
  EXPECT_EQ(run_on_pool(state.send_binary(message(3))), std::nullopt);
}

TEST(SessionStateTest, ClearSenderEmptiesTheSlotWithoutACloseFrame) {
  SessionState state;
  auto sender = std::make_shared<FakeSender>();
  run_on_pool(state.set_sender(sender));
  // This only lets go of the sending half. The later close then finds an empty slot, so it has
  // nothing to send a close frame on.
  run_on_pool(state.clear_sender());
  EXPECT_EQ(run_on_pool(state.send_binary(message(1))), "Not connected");
  run_on_pool(state.close());
  EXPECT_EQ(sender->closes, 0);
}

// ---- the cipher slot -----------------------------------------------------------------------

TEST(SessionStateTest, SealsAndOpensOnlyOnceTheKeyIsAgreed) {
  SessionState state;
  crypto::E2ECrypto agent;
  // init_crypto puts a new cipher into the slot and returns its public key, which the agent needs
  // for its own side of the agreement. Either side may derive first, but envelopes open only once
  // both have.
  const auto viewer_key = run_on_pool(state.init_crypto());
  const Bytes input{0x05, 0x41, 0x00, 0x00, 0x00, 0x01};

  EXPECT_EQ(run_on_pool(state.encrypt_input(input)), std::nullopt);  // not keyed yet
  ASSERT_EQ(run_on_pool(state.derive_shared_key(agent.public_key())), KeyExchange::completed);
  ASSERT_TRUE(agent.derive_shared_key(viewer_key));

  const auto envelope = run_on_pool(state.encrypt_input(input));
  ASSERT_TRUE(envelope);
  EXPECT_EQ(agent.decrypt(*envelope), input);
  const Bytes video{0x01, 0x10, 0x20, 0x30};
  const auto from_agent = agent.encrypt(video);
  ASSERT_TRUE(from_agent);
  EXPECT_EQ(run_on_pool(state.decrypt_frame(*from_agent)), video);
  auto tampered = *from_agent;
  // A single flipped bit must make the whole envelope fail, so that no altered plaintext is ever
  // returned.
  tampered.back() ^= 0x01;
  EXPECT_EQ(run_on_pool(state.decrypt_frame(tampered)), std::nullopt);

  // A new cipher replaces the keyed one; close empties the slot.
  const auto next_key = run_on_pool(state.init_crypto());
  EXPECT_NE(next_key, viewer_key);
  EXPECT_EQ(run_on_pool(state.encrypt_input(input)), std::nullopt);
  run_on_pool(state.close());
  EXPECT_EQ(run_on_pool(state.derive_shared_key(agent.public_key())), KeyExchange::no_cipher);
}

// Fetched messages hand their storage back for the next ones (as get_frame does); what comes out must still be
// exactly each message, whatever size the reused storage had.
TEST(SessionStateTest, OpenedFramesReuseFetchedStorageWithoutLeftovers) {
  SessionState state;
  crypto::E2ECrypto agent;
  const auto viewer_key = run_on_pool(state.init_crypto());
  ASSERT_EQ(run_on_pool(state.derive_shared_key(agent.public_key())), KeyExchange::completed);
  ASSERT_TRUE(agent.derive_shared_key(viewer_key));

  // The sizes fall to a single byte, jump up and then drop by one, so reused storage can be larger
  // or smaller than the message needs. 299999 after 300000 would reveal one byte left at the end.
  for (const std::size_t size : {70000u, 12u, 1u, 300000u, 299999u}) {
    Bytes video(size);
    // The pattern depends on the position and on the size. Modulo 256 the five sizes are 112, 12,
    // 1, 224 and 223, all different, so a byte left behind by another message does not match at
    // the same position.
    for (std::size_t i = 0; i < size; ++i) video[i] = static_cast<std::uint8_t>(i * 7 + size);
    video[0] = 0x01;
    const auto envelope = agent.encrypt(video);
    ASSERT_TRUE(envelope);
    auto opened = run_on_pool(state.decrypt_frame(*envelope));
    ASSERT_TRUE(opened) << size;
    EXPECT_EQ(*opened, video) << size;
    // A forged envelope between two good ones yields nothing and spoils nothing.
    auto forged = *envelope;
    // Byte 20 lies behind the 12-byte nonce and exists in even the smallest envelope, which has 1
    // + 28 = 29 bytes.
    forged[20] ^= 0x10;
    EXPECT_EQ(run_on_pool(state.decrypt_frame(forged)), std::nullopt);
    // Given back only after the comparison, because the move takes the bytes out of `opened`. From
    // here on the storage may be used for the next message.
    spare_frames::give(std::move(*opened));
  }
  // After close the kept storage is let go and a new session starts from nothing.
  run_on_pool(state.close());
  // The agent still has its key and seals a good envelope. It is the emptied cipher slot that
  // turns it away.
  EXPECT_EQ(run_on_pool(state.decrypt_frame(*agent.encrypt(Bytes{1, 2}))), std::nullopt);
}

TEST(SessionStateTest, KeyExchangeWithAnUnusableKeyFails) {
  SessionState state;
  run_on_pool(state.init_crypto());
  EXPECT_EQ(run_on_pool(state.derive_shared_key(Bytes{})), KeyExchange::failed);
  // After the failed agreement the cipher is still unkeyed, and encrypt_input then gives nothing
  // rather than the plain bytes.
  EXPECT_EQ(run_on_pool(state.encrypt_input(message(4))), std::nullopt);
}

// ---- RemoteStats towards the page ---------------------------------------------------------

TEST(RemoteStatsTest, JsonKeepsTheKeyOrderAndTheShortestFloat) {
  struct Case {
    float cpu;
    const char* json;
  };
  // Widened to double, 12.34f is about 12.34000015, so writing the double's own digits would fail
  // the first case. A whole load such as 50 keeps its ".0" and so remains a floating-point number
  // in the text.
  const Case cases[] = {
      {12.34f, R"({"cpu_percent":12.34,"mem_used_mb":3,"mem_total_mb":4,"process_count":5})"},
      {3333 / 100.0f, R"({"cpu_percent":33.33,"mem_used_mb":3,"mem_total_mb":4,"process_count":5})"},
      {50.0f, R"({"cpu_percent":50.0,"mem_used_mb":3,"mem_total_mb":4,"process_count":5})"},
      {0.01f, R"({"cpu_percent":0.01,"mem_used_mb":3,"mem_total_mb":4,"process_count":5})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(RemoteStats{c.cpu, 3, 4, 5}).dump(), c.json);
  }
  const RemoteStats large{100.0f, 18446744073709551615ull, 65536, 4294967295u};
  EXPECT_EQ(to_json(large).dump(),
            R"({"cpu_percent":100.0,"mem_used_mb":18446744073709551615,"mem_total_mb":65536,)"
            R"("process_count":4294967295})");
}

// ---- the sender slot on a real WebSocket ------------------------------------------------

struct LiveConnection {
  // Shared with the session's slot after set_sender, so the sending half lives until both handles
  // are gone.
  std::shared_ptr<websocket::Sender> sender;
  // Optional so that a test can drop the receiving half with reset(). start_reader moves the
  // receiver out of it.
  std::optional<websocket::Receiver> receiver;
  std::shared_ptr<WsTestServer::Peer> peer;
};

// Connects a client and pairs it with the server's end of the same connection. The pairing relies
// on order alone, so connections to one server have to be made one after another. A failure on
// either side throws, which ends the test before it can use half a connection.
LiveConnection connect_to(WsTestServer& server) {
  auto result = run_on_pool(websocket::connect(server.url("/ws/viewer?session_id=s&token=t")));
  auto* halves = std::get_if<websocket::Halves>(&result);
  if (!halves) {
    throw std::runtime_error("connect failed: " + std::get<websocket::ConnectFailure>(result).description);
  }
  auto peer = server.next_peer();
  if (!peer) throw std::runtime_error("the server saw no connection");
  return LiveConnection{halves->sender, std::move(halves->receiver), peer};
}

// What the stream reader does with the connection's end: read until it ends, then let go of
// what connection `own` still holds.
asio::awaitable<websocket::Incoming> read_until_end(SessionState state,
                                                    websocket::Receiver receiver,
                                                    ConnectionId own) {
  websocket::Incoming item;
  do {
    // Binary and text messages are read and dropped. Any other item, such as a close frame, a
    // failure or the end of the stream, ends the loop and is returned to the test.
    item = co_await receiver.next();
  } while (std::holds_alternative<websocket::BinaryMessage>(item) ||
           std::holds_alternative<websocket::TextMessage>(item));
  // Passes the connection's own id, so a reader that ends late leaves a newer connection alone. It
  // is awaited before the return, so once the reader's future is ready the slots have been dealt
  // with.
  co_await state.end_connection(own);
  co_return item;
}

std::future<websocket::Incoming> start_reader(SessionState state, LiveConnection& connection,
                                              ConnectionId own) {
  // The coroutine takes the state and the receiver by value and therefore does not depend on this
  // call's arguments. The receiver in `connection` is moved from afterwards, so a reader can be
  // started only once per connection.
  return asio::co_spawn(runtime::pool(),
                        read_until_end(state, std::move(*connection.receiver), own),
                        asio::use_future);
}

TEST(SessionStateWebSocketTest, SendsBinaryMessagesInOrder) {
  WsTestServer server;
  SessionState state;
  auto connection = connect_to(server);
  run_on_pool(state.set_sender(connection.sender));
  // 70000 bytes exceed 65535, so that message needs the 64-bit length form of a WebSocket frame,
  // while 33 and 9 fit the short form.
  const std::vector<Bytes> messages{message(6, 33), message(1, 70000), message(4, 9)};
  for (const auto& bytes : messages) EXPECT_EQ(run_on_pool(state.send_binary(bytes)), std::nullopt);
  EXPECT_EQ(connection.peer->wait_for_binary(3), messages);
}

// With the reader running (as in a live stream) and without it (a stream whose key message
// could not be sent), close sends a bare close frame and empties everything but the stats.
TEST(SessionStateWebSocketTest, CloseSendsABareCloseFrameAndEmptiesTheSlots) {
  for (bool reader_running : {true, false}) {
    SCOPED_TRACE(reader_running ? "reader running" : "no reader");
    WsTestServer server;
    SessionState state;
    auto connection = connect_to(server);
    const ConnectionId id = run_on_pool(state.set_sender(connection.sender)).id;
    // The slots are filled before the close, so the checks after it show them being emptied and
    // not merely empty from the start.
    run_on_pool(state.init_crypto(id));
    run_on_pool(state.set_frame_channel(make_frame_channel(5), id));
    run_on_pool(state.push_frame(message(1)));
    run_on_pool(state.set_clipboard_text("copied"));
    run_on_pool(state.set_system_stats(RemoteStats{1.5f, 1, 2, 3}));
    std::future<websocket::Incoming> reader;
    if (reader_running) reader = start_reader(state, connection, id);

    run_on_pool(state.close());

    const auto close_frame = connection.peer->wait_for_close_frame();
    ASSERT_TRUE(close_frame);
    // A bare close frame has no payload and so neither a status code nor a reason. The server side
    // reports that as 0 and an empty text.
    EXPECT_EQ(close_frame->code, 0);
    EXPECT_EQ(close_frame->reason, "");
    EXPECT_EQ(run_on_pool(state.send_binary(message(2))), "Not connected");
    EXPECT_EQ(run_on_pool(state.next_frame()), std::nullopt);
    EXPECT_EQ(run_on_pool(state.derive_shared_key(Bytes(32, 1))), KeyExchange::no_cipher);
    EXPECT_EQ(run_on_pool(state.take_clipboard_text()), std::nullopt);
    EXPECT_EQ(run_on_pool(state.get_system_stats()), (RemoteStats{1.5f, 1, 2, 3}));
    if (reader_running) {
      // The server's answering close frame ends the reader: the receive reports it, or, when
      // the close operation took it, the end of the stream.
      auto end = test_support::wait_or_abort(reader, "reader");
      EXPECT_TRUE(std::holds_alternative<websocket::CloseFrame>(end) ||
                  std::holds_alternative<websocket::EndOfStream>(end))
          << "item " << end.index();
    }
    // The message pushed above went into the local queue, towards the page, and the send after the
    // close was refused, so nothing binary may have reached the server.
    EXPECT_TRUE(connection.peer->binary_messages().empty());
  }
}

TEST(SessionStateWebSocketTest, SetSenderOverAnExistingHalfSendsNoCloseFrame) {
  WsTestServer server;
  SessionState state;
  auto older = connect_to(server);
  auto newer = connect_to(server);
  run_on_pool(state.set_sender(older.sender));
  // The returned value carries the replaced sender. It is discarded at once, so it does not keep
  // the older half alive.
  run_on_pool(state.set_sender(newer.sender));
  older.sender.reset();  // the slot held the last other handle on the older half
  older.receiver.reset();

  EXPECT_TRUE(older.peer->wait_until_ended());
  // The connection ended because its last handles went away. set_sender does not send a close
  // frame for a replaced half but leaves that to its caller.
  EXPECT_EQ(older.peer->wait_for_close_frame(), std::nullopt);
  EXPECT_EQ(run_on_pool(state.send_binary(message(7))), std::nullopt);
  EXPECT_EQ(newer.peer->wait_for_binary(1), std::vector<Bytes>{message(7)});
}

TEST(SessionStateWebSocketTest, AnOlderReaderDoesNotTakeANewerConnectionsSender) {
  WsTestServer server;
  SessionState state;
  auto older = connect_to(server);
  const ConnectionId older_id = run_on_pool(state.set_sender(older.sender)).id;
  auto older_reader = start_reader(state, older, older_id);
  auto newer = connect_to(server);
  const ConnectionId newer_id = run_on_pool(state.set_sender(newer.sender)).id;

  // Ends the older connection while the newer sender is in the slot. The older reader then calls
  // end_connection with an id that is no longer current.
  older.peer->send_close();
  // Without this wait the send below could succeed merely by running before the older reader had
  // called end_connection.
  test_support::wait_or_abort(older_reader, "older reader");
  EXPECT_EQ(run_on_pool(state.send_binary(message(3))), std::nullopt);
  EXPECT_EQ(newer.peer->wait_for_binary(1), std::vector<Bytes>{message(3)});

  // The newer connection's own reader does empty the slot when its connection ends.
  auto newer_reader = start_reader(state, newer, newer_id);
  // This connection is cut off without a close frame, so between them the two readers cover both
  // kinds of ending.
  newer.peer->drop();
  test_support::wait_or_abort(newer_reader, "newer reader");
  EXPECT_EQ(run_on_pool(state.send_binary(message(4))), "Not connected");
}

TEST(SessionStateWebSocketTest, SendAfterTheReaderEndedIsNotConnected) {
  WsTestServer server;
  SessionState state;
  auto connection = connect_to(server);
  const ConnectionId id = run_on_pool(state.set_sender(connection.sender)).id;
  auto reader = start_reader(state, connection, id);
  connection.peer->send_close(1000);
  // The wait also covers end_connection, which the reader completes before it returns the item.
  // The send below therefore cannot find the sender still in place.
  auto end = test_support::wait_or_abort(reader, "reader");
  ASSERT_TRUE(std::holds_alternative<websocket::CloseFrame>(end));
  EXPECT_EQ(std::get<websocket::CloseFrame>(end).code, 1000);
  EXPECT_EQ(run_on_pool(state.send_binary(message(1))), "Not connected");
}

TEST(SessionStateWebSocketTest, SendOnABrokenConnectionFailsWithTheClientsDescription) {
  WsTestServer server;
  SessionState state;
  auto connection = connect_to(server);
  run_on_pool(state.set_sender(connection.sender));
  connection.peer->drop();
  // The receiving half learns of the loss first; the slot still holds the half.
  auto item = run_on_pool(connection.receiver->next());
  ASSERT_TRUE(std::holds_alternative<websocket::ReceiveFailure>(item));

  EXPECT_EQ(run_on_pool(state.send_binary(message(1))), "Send failed: the connection is closed");
  EXPECT_EQ(run_on_pool(state.send_binary(message(1))), "Send failed: the connection is closed");
  run_on_pool(state.close());  // a close frame cannot go out either; close still completes
  EXPECT_EQ(run_on_pool(state.send_binary(message(1))), "Not connected");
}

// ---- many tasks at once on the real pool --------------------------------------------------

// Checks that calls through the sender slot never overlap, and yields inside each call so that
// other tasks run meanwhile.
class OverlapCheckingSender final : public StreamSender {
 public:
  asio::awaitable<std::optional<std::string>> send_binary(std::span<const std::uint8_t>) override {
    co_await enter_and_yield();
    // Counted after the yield, so the number covers sends that ran to their end.
    ++sent;
    co_return std::nullopt;
  }
  asio::awaitable<void> send_close() override { co_await enter_and_yield(); }

  // Stays set once an overlap was seen, so it can be read after all tasks are done.
  std::atomic<bool> overlapped{false};
  std::atomic<int> sent{0};

 private:
  asio::awaitable<void> enter_and_yield() {
    // exchange sets the flag and returns its old value in one step, so of two calls entering
    // together at least one sees true. An old value of true means that another call is still
    // inside.
    if (busy_.exchange(true)) overlapped = true;
    // Posting to its own executor suspends the coroutine and lets other ready work run first. If
    // the sender lock were not held across this point, another call could enter now and be
    // noticed.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    busy_ = false;
  }
  std::atomic<bool> busy_{false};
};

// Opening, sealing and fetching from many pool threads at once, as the reader task, input
// calls and the fetch loop do: every message comes out whole and every counter is used once.
TEST(SessionStateConcurrencyTest, KeyedCipherAndReusedStorageAcrossThreads) {
  SessionState state;
  crypto::E2ECrypto agent;
  const auto viewer_key = run_on_pool(state.init_crypto());
  ASSERT_EQ(run_on_pool(state.derive_shared_key(agent.public_key())), KeyExchange::completed);
  ASSERT_TRUE(agent.derive_shared_key(viewer_key));
  run_on_pool(state.set_frame_channel(make_frame_channel(5)));

  constexpr int kMessages = 60;
  std::vector<Bytes> videos, envelopes;
  for (int i = 0; i < kMessages; ++i) {
    // The sizes jump about, for example 1 for i = 0, 7920 for i = 1 and 39596 for i = 5, so
    // storage given back by one message seldom fits the next one exactly.
    Bytes video(static_cast<std::size_t>(1 + (i * 7919) % 40000), static_cast<std::uint8_t>(i));
    video[0] = 0x01;
    // Sealed in order beforehand but opened by two tasks side by side, so decrypt_frame has to
    // cope with envelopes that arrive out of order.
    envelopes.push_back(*agent.encrypt(video));
    videos.push_back(std::move(video));
  }
  std::atomic<int> wrong{0};
  auto reader_task = [&](int first) -> asio::awaitable<void> {
    // The tasks started with 0 and 1 take the even and the odd messages, so each envelope is
    // opened once.
    for (int i = first; i < kMessages; i += 2) {
      auto plaintext = co_await state.decrypt_frame(envelopes[i]);
      // Compared first, because both branches below move the plaintext away.
      if (!plaintext || *plaintext != videos[i]) ++wrong;
      // Handed on or handed back at once, as a fetched message would be.
      if (plaintext && i % 3 == 0) spare_frames::give(std::move(*plaintext));
      else if (plaintext) co_await state.push_frame(std::move(*plaintext));
    }
  };
  // Of the 60 messages, the 40 whose index is not a multiple of 3 are pushed, and a full queue
  // drops some depending on timing. The loop therefore stops at 30 messages or at the end of the
  // queue and checks what it got, not how much.
  auto fetch_task = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 30; ++i) {
      auto frame = co_await state.next_frame();
      if (!frame) co_return;
      if (frame->empty() || (*frame)[0] != 0x01) ++wrong;
      spare_frames::give(std::move(*frame));
    }
  };
  // Sized in advance so that the four tasks need no lock: each writes only its own elements, for
  // example 1, 5, 9 and so on for the task started with 1.
  std::vector<Bytes> sealed(4 * 50);
  auto seal_task = [&](int first) -> asio::awaitable<void> {
    for (int i = first; i < 4 * 50; i += 4) {
      // i stays below 200 and so fits into one byte, which later shows whether each envelope holds
      // its own input.
      const Bytes input{0x05, static_cast<std::uint8_t>(i)};
      auto envelope = co_await state.encrypt_input(input);
      if (envelope) sealed[i] = std::move(*envelope);
    }
  };

  // The running coroutines use the lambdas and what these capture by reference, so every future
  // has to be waited for before this scope ends.
  auto fetched = asio::co_spawn(runtime::pool(), fetch_task(), asio::use_future);
  std::vector<std::future<void>> tasks;
  for (int t = 0; t < 2; ++t) tasks.push_back(asio::co_spawn(runtime::pool(), reader_task(t), asio::use_future));
  for (int t = 0; t < 4; ++t) tasks.push_back(asio::co_spawn(runtime::pool(), seal_task(t), asio::use_future));
  for (auto& task : tasks) test_support::wait_or_abort(task, "concurrent cipher task");
  // Closed only when the readers and sealers are done, since closing earlier would take the cipher
  // away from them. The fetching task may still be waiting on an empty queue, and this releases
  // it.
  run_on_pool(state.close());
  test_support::wait_or_abort(fetched, "fetching task");

  EXPECT_EQ(wrong, 0);
  std::set<Bytes> nonces;
  for (int i = 0; i < 4 * 50; ++i) {
    // Two bytes of input plus 28 that sealing adds. A seal that failed left an empty entry, and
    // the assertion stops there before the code below reads the first 12 bytes.
    ASSERT_EQ(sealed[i].size(), 2u + 28u) << i;
    EXPECT_EQ(agent.decrypt(sealed[i]), (Bytes{0x05, static_cast<std::uint8_t>(i)})) << i;
    // The first 12 bytes are the nonce. The set keeps equal ones only once, so 200 entries mean
    // that no two seals shared a counter.
    nonces.emplace(sealed[i].begin(), sealed[i].begin() + 12);
  }
  EXPECT_EQ(nonces.size(), 4u * 50u) << "a counter was used twice";
}

TEST(SessionStateConcurrencyTest, ManyTasksOnThePoolShareTheSlots) {
  SessionState state;
  auto first_sender = std::make_shared<OverlapCheckingSender>();
  std::vector<std::shared_ptr<OverlapCheckingSender>> senders{first_sender};
  run_on_pool(state.set_sender(first_sender));
  run_on_pool(state.set_frame_channel(make_frame_channel(5)));
  std::atomic<bool> stop_fetching{false};
  std::atomic<int> unexpected_send_results{0};

  auto sender_task = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 40; ++i) {
      auto result = co_await state.send_binary(message(static_cast<std::uint8_t>(i)));
      // Two outcomes are expected: nullopt when a sender was in the slot, and "Not connected" in
      // the gap between the restart task's close and its next set_sender.
      if (result && *result != "Not connected") ++unexpected_send_results;
    }
  };
  auto producer_task = [&]() -> asio::awaitable<void> {
    // The result is ignored because a full or missing queue drops messages here as a matter of
    // course.
    for (int i = 0; i < 1500; ++i) co_await state.push_frame(message(1, 16));
  };
  auto fetch_task = [&]() -> asio::awaitable<int> {
    int fetched = 0;
    for (;;) {
      if (auto frame = co_await state.next_frame()) {
        ++fetched;
      } else if (stop_fetching) {
        co_return fetched;
      } else {
        // With no queue in place next_frame returns at once, so the task gives way here and does
        // not hold a pool thread in a tight loop.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      }
    }
  };
  auto side_slots_task = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 100; ++i) {
      co_await state.set_clipboard_text("text " + std::to_string(i));
      // Four of these tasks share the slot, so this may find another task's text or none at all.
      // Only the completion of the calls matters, not their results.
      co_await state.take_clipboard_text();
      co_await state.set_system_stats(RemoteStats{static_cast<float>(i), 1, 2, 3});
      co_await state.get_system_stats();
      co_await state.encrypt_input(message(4));
    }
  };
  // Restarts the session again and again while everything else runs, as repeated
  // stop_stream / start_stream calls would.
  std::vector<std::shared_ptr<OverlapCheckingSender>> restart_senders;
  // All senders are created before the tasks start, so the restart task only reads this vector
  // while the others run.
  for (int i = 0; i < 15; ++i) restart_senders.push_back(std::make_shared<OverlapCheckingSender>());
  auto restart_task = [&]() -> asio::awaitable<void> {
    for (auto& sender : restart_senders) {
      // Follows the order of a real restart: close first, then sender, cipher and queue. Each
      // round brings a sender of its own, so overlaps are looked for per connection.
      co_await state.close();
      co_await state.set_sender(sender);
      co_await state.init_crypto();
      co_await state.set_frame_channel(make_frame_channel(5));
    }
  };

  auto fetched = asio::co_spawn(runtime::pool(), fetch_task(), asio::use_future);
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < 12; ++i) tasks.push_back(asio::co_spawn(runtime::pool(), sender_task(), asio::use_future));
  for (int i = 0; i < 3; ++i) tasks.push_back(asio::co_spawn(runtime::pool(), producer_task(), asio::use_future));
  for (int i = 0; i < 4; ++i) tasks.push_back(asio::co_spawn(runtime::pool(), side_slots_task(), asio::use_future));
  tasks.push_back(asio::co_spawn(runtime::pool(), restart_task(), asio::use_future));
  for (auto& task : tasks) test_support::wait_or_abort(task, "concurrent task");

  // The close releases a fetch that is still waiting, and because the flag is already set, the
  // task returns its count instead of trying again.
  stop_fetching = true;
  run_on_pool(state.close());
  const int frames = test_support::wait_or_abort(fetched, "fetching task");

  // Only an upper bound can be checked, since the number of dropped messages depends on timing.
  EXPECT_LE(frames, 3 * 1500);
  EXPECT_EQ(unexpected_send_results, 0);
  int sent = 0;
  // Added only after the restart task has ended, because growing the vector during its loop could
  // invalidate the iterators.
  restart_senders.push_back(first_sender);
  for (const auto& sender : restart_senders) {
    EXPECT_FALSE(sender->overlapped);
    sent += sender->sent;
  }
  // Twelve tasks try 40 sends each. Attempts that found the slot empty reach no sender, so the sum
  // over all 16 senders is at most 480.
  EXPECT_LE(sent, 12 * 40);
  // The last restart left a sender in the slot, so this shows that the final close removed it.
  EXPECT_EQ(run_on_pool(state.send_binary(message(1))), "Not connected");
}

}  // namespace
}  // namespace kelvane_viewer_lib::session
