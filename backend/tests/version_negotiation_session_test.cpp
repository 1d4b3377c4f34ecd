// The session's side of the version negotiation: the offer sealed with keying, sealed sends held
// until the answer (or the time limit) and never dropped, the switch on the answer, and sends
// leaving in the order of their counters however many run at once.
#include "crypto/e2e_crypto.h"
#include "session/session_state.h"
#include "support/async_test.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace kelvane_viewer_lib::session {
namespace {

namespace asio = boost::asio;
using crypto::E2ECrypto;
using test_support::is_ready;
using test_support::run_on_pool;
using test_support::wait_or_abort;

const Bytes kOffer{0x20, 2, 0};

// Reads the counter from bytes 4 to 11 of an envelope, lowest byte first: 1 at byte 4 and 1 at
// byte 5 give 1 + 256 = 257. A shorter envelope makes at() throw.
std::uint64_t counter_of(const Bytes& envelope) {
  std::uint64_t counter = 0;
  for (int i = 0; i < 8; ++i) counter |= std::uint64_t{envelope.at(4 + i)} << (8 * i);
  return counter;
}

// Records what is sent; each write first lets other tasks run, as a real socket write would.
class RecordingSender final : public StreamSender {
 public:
  asio::awaitable<std::optional<std::string>> send_binary(std::span<const std::uint8_t> bytes) override {
    // Suspending before the record is made gives overlapping sends a chance to overtake one
    // another, so a session that did not keep them in order could be caught.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    std::lock_guard lock(mutex_);
    // The bytes are copied, since the span is owned by the caller and may end with the call. The
    // empty result that follows means success.
    sent_.emplace_back(bytes.begin(), bytes.end());
    co_return std::nullopt;
  }
  asio::awaitable<void> send_close() override { co_return; }
  // Returns a copy made under the lock, because sends on the pool may still be appending while a
  // test looks at the result.
  std::vector<Bytes> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Bytes> sent_;
};

// A session keyed with an agent-side cipher, its offer sealed.
struct KeyedSession {
  SessionState state;
  // Shared with the session, so a test can read what was recorded even after the session is
  // closed.
  std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
  E2ECrypto agent{E2ECrypto::Role::agent};
  Bytes sealed_offer;

  // The order is that of the real exchange: the session makes its key pair, the agent derives from
  // the viewer's key, then the session derives from the agent's key and seals the offer. The
  // sealed offer is returned and not passed to the sender, so sent() starts out empty and counts
  // later sends alone. EXPECT is used because ASSERT returns from the function, which a
  // constructor does not allow.
  KeyedSession() {
    run_on_pool(state.set_sender(sender));
    const auto viewer_key = run_on_pool(state.init_crypto());
    EXPECT_TRUE(agent.derive_shared_key(viewer_key));
    auto keying = run_on_pool(state.derive_and_offer(agent.public_key(), kOffer));
    EXPECT_EQ(keying.outcome, KeyExchange::completed);
    EXPECT_TRUE(keying.version_offer);
    if (keying.version_offer) sealed_offer = *keying.version_offer;
  }
  // Closes before the members go away. One test closes the session itself, so this may be the
  // second close.
  ~KeyedSession() { run_on_pool(state.close()); }

  // Starts a send without waiting for it. The plaintext moves into the lambda, which co_spawn
  // keeps until the coroutine ends, so the send can be held long after this returns. The future
  // must be finished before the KeyedSession is destroyed, as the lambda uses its state.
  std::future<std::optional<std::string>> send_later(Bytes plaintext) {
    return asio::co_spawn(runtime::pool(),
                          [this, plaintext = std::move(plaintext)]() { return state.seal_and_send(plaintext); },
                          asio::use_future);
  }
};

TEST(VersionNegotiationSession, OfferCarriesTheReservedCounterAndNoVersionIsKnownMeanwhile) {
  KeyedSession session;
  // The offer uses a counter of its own, which leaves 0 for the first ordinary send, as the tests
  // below check.
  EXPECT_EQ(counter_of(session.sealed_offer), E2ECrypto::kOfferCounter);
  // The agent has not switched to directional keys yet, so this also shows that the offer is
  // sealed with the shared key.
  EXPECT_EQ(session.agent.decrypt(session.sealed_offer), kOffer);
  // An empty version means undecided, which differs from having settled on version 1.
  EXPECT_EQ(run_on_pool(session.state.protocol_version()), std::nullopt);
  EXPECT_EQ(run_on_pool(session.state.verification_code()), session.agent.verification_code());
}

TEST(VersionNegotiationSession, SendsWaitForTheAnswerThenGoOutUnderTheDirectionalKey) {
  KeyedSession session;
  auto held = session.send_later({0x04, 1});
  // Long enough for the send to reach its hold, and it must stay below kVersionAnswerLimit, or the
  // send would go out on version 1 and the next checks fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(is_ready(held));
  EXPECT_TRUE(session.sender->sent().empty());

  // The agent changes keys as well, since the held send is sealed after the answer and has to be
  // opened with the directional key.
  ASSERT_TRUE(session.agent.use_directional_keys());
  EXPECT_TRUE(run_on_pool(session.state.accept_version_answer(2)));
  EXPECT_EQ(wait_or_abort(held, "held send"), std::nullopt);
  const auto sent = session.sender->sent();
  ASSERT_EQ(sent.size(), 1u);
  // Counter 0 shows that neither the offer nor the time spent waiting used up a number.
  EXPECT_EQ(counter_of(sent[0]), 0u);
  EXPECT_EQ(session.agent.decrypt(sent[0]), (Bytes{0x04, 1}));
  EXPECT_EQ(run_on_pool(session.state.protocol_version()), 2);
  // Answered once: another answer changes nothing.
  EXPECT_FALSE(run_on_pool(session.state.accept_version_answer(2)));
}

TEST(VersionNegotiationSession, AnAnswerWithAnotherVersionIsIgnored) {
  KeyedSession session;
  // Just 2, the version offered, is accepted. Even 1 is ignored here, and the negotiation stays
  // open after both.
  EXPECT_FALSE(run_on_pool(session.state.accept_version_answer(3)));
  EXPECT_FALSE(run_on_pool(session.state.accept_version_answer(1)));
  EXPECT_EQ(run_on_pool(session.state.protocol_version()), std::nullopt);
}

TEST(VersionNegotiationSession, WithoutAnAnswerSendsGoOutOnVersionOneAfterTheLimitAndALateAnswerStillSwitches) {
  KeyedSession session;
  auto held = session.send_later({0x04, 1});
  // Generous bound: the hold lasts kVersionAnswerLimit.
  ASSERT_EQ(held.wait_for(kVersionAnswerLimit * 10), std::future_status::ready);
  EXPECT_EQ(held.get(), std::nullopt);
  // Running out of time settles on version 1, but not for good: the answer below still moves the
  // session to 2.
  EXPECT_EQ(run_on_pool(session.state.protocol_version()), 1);
  auto sent = session.sender->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(counter_of(sent[0]), 0u);
  EXPECT_EQ(session.agent.decrypt(sent[0]), (Bytes{0x04, 1}));  // the shared key

  ASSERT_TRUE(session.agent.use_directional_keys());
  EXPECT_TRUE(run_on_pool(session.state.accept_version_answer(2)));
  EXPECT_EQ(run_on_pool(session.state.protocol_version()), 2);
  // The version is known by now, so this send has no answer to wait for. Opening it with the
  // agent's new keys proves that the late answer changed the sealing too.
  EXPECT_EQ(run_on_pool(session.state.seal_and_send(Bytes{0x04, 2})), std::nullopt);
  sent = session.sender->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(session.agent.decrypt(sent[1]), (Bytes{0x04, 2}));
}

TEST(VersionNegotiationSession, ConcurrentSendsLeaveInTheOrderOfTheirCounters) {
  KeyedSession session;
  ASSERT_TRUE(session.agent.use_directional_keys());
  // Answered before the sends start, so they are not held and compete with each other from the
  // beginning.
  ASSERT_TRUE(run_on_pool(session.state.accept_version_answer(2)));
  std::vector<std::future<std::optional<std::string>>> sends;
  // The sends may be sealed in another order than they are started, so the test compares positions
  // with counters and not with i in the payload.
  for (std::uint8_t i = 0; i < 64; ++i) sends.push_back(session.send_later({0x04, i}));
  for (auto& send : sends) EXPECT_EQ(wait_or_abort(send, "send"), std::nullopt);

  const auto sent = session.sender->sent();
  ASSERT_EQ(sent.size(), 64u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(counter_of(sent[i]), i);
    // The receiver under version 2 takes each one: none looks replayed or reordered.
    EXPECT_TRUE(session.agent.decrypt(sent[i])) << "envelope " << i;
  }
}

TEST(VersionNegotiationSession, AHeldSendOfAClosedSessionIsRefusedNotLost) {
  KeyedSession session;
  auto held = session.send_later({0x04, 1});
  // Gives the send time to reach its hold; like the other pause, it must be shorter than
  // kVersionAnswerLimit for the close to hit a held send.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  run_on_pool(session.state.close());
  // The cipher went with the session: the held send is answered, neither sent nor left hanging.
  ASSERT_EQ(held.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(held.get(), kEncryptionFailed);
}

TEST(VersionNegotiationSession, AVersionTwoOnlySendGoesOutOnlyOnceVersionTwoIsSettledAndAdmitted) {
  KeyedSession session;
  int admitted = 0;
  // Refuses the first call and admits the second. The count also tells whether admission was asked
  // at all.
  const std::function<bool()> admit = [&] { return ++admitted == 2; };
  const Bytes request{0x21, 1};
  // While the answer is awaited it neither waits nor asks admission.
  auto outcome = run_on_pool(session.state.seal_and_send_on_version(2, request, admit));
  // Not sent and no error: having to leave the send out is a normal outcome, which the caller must
  // tell from a failure.
  EXPECT_FALSE(outcome.sent);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(admitted, 0);

  ASSERT_TRUE(session.agent.use_directional_keys());
  ASSERT_TRUE(run_on_pool(session.state.accept_version_answer(2)));
  // Not admitted: nothing sealed, so the counter stays where it was.
  outcome = run_on_pool(session.state.seal_and_send_on_version(2, request, admit));
  EXPECT_FALSE(outcome.sent);
  EXPECT_TRUE(session.sender->sent().empty());
  // The second call of admit, so the count reaches 2 and the request goes out.
  outcome = run_on_pool(session.state.seal_and_send_on_version(2, request, admit));
  EXPECT_TRUE(outcome.sent);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(run_on_pool(session.state.seal_and_send(Bytes{0x04, 1})), std::nullopt);

  const auto sent = session.sender->sent();
  ASSERT_EQ(sent.size(), 2u);
  // The request has counter 0 although an earlier attempt was turned down. A number spent on that
  // attempt would show here as 1.
  EXPECT_EQ(counter_of(sent[0]), 0u);
  EXPECT_EQ(session.agent.decrypt(sent[0]), request);
  EXPECT_EQ(session.agent.decrypt(sent[1]), (Bytes{0x04, 1}));
  // The version has to match exactly: on a session settled on 2, a send meant for version 1 is
  // left out even when admission is granted.
  EXPECT_FALSE(run_on_pool(session.state.seal_and_send_on_version(1, request, [] { return true; })).sent);
}

TEST(VersionNegotiationSession, AVersionTwoOnlySendIsNeverMadeOnVersionOne) {
  KeyedSession session;
  // The hold runs out without an answer: version 1.
  auto held = session.send_later({0x04, 1});
  ASSERT_EQ(held.wait_for(kVersionAnswerLimit * 10), std::future_status::ready);
  ASSERT_EQ(run_on_pool(session.state.protocol_version()), 1);
  bool asked = false;
  // The assignment inside the lambda yields true, so admission would be granted if it were asked;
  // the version alone stops the send.
  const auto outcome = run_on_pool(
      session.state.seal_and_send_on_version(2, Bytes{0x21, 0}, [&] { return asked = true; }));
  EXPECT_FALSE(outcome.sent);
  EXPECT_FALSE(outcome.error);
  EXPECT_FALSE(asked);
  // The one envelope is the held send from above, which went out on version 1.
  EXPECT_EQ(session.sender->sent().size(), 1u);
}

TEST(VersionNegotiationSession, WithoutCipherOrSenderTheTextsAreAsBefore) {
  // No init_crypto and no set_sender here, so the calls meet a session without keys. They must
  // report that through their results and neither wait for an answer nor throw.
  SessionState state;
  EXPECT_EQ(run_on_pool(state.seal_and_send(Bytes{0x04})), kEncryptionFailed);
  EXPECT_EQ(run_on_pool(state.verification_code()), std::nullopt);
  EXPECT_EQ(run_on_pool(state.protocol_version()), std::nullopt);
  // 32 bytes of value 9 stand in for a peer's key. The missing cipher is reported whatever the key
  // holds.
  EXPECT_EQ(run_on_pool(state.derive_and_offer(Bytes(32, 9), kOffer)).outcome, KeyExchange::no_cipher);
}

}  // namespace
}  // namespace kelvane_viewer_lib::session
