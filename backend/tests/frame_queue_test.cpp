/*
 * Checks a bounded queue between a sender that never waits and a receiver that is awaited as a
 * coroutine. A full queue refuses the new entry and keeps the old ones, while a waiting receiver
 * takes an entry directly. When the sending end closes or is dropped, the receiver first gets what
 * is queued and then nullopt. The tests either run a receive to its end on a pool or step it by
 * hand to see it wait.
 */
#include "session/frame_queue.h"
#include "support/async_test.h"

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace kelvane_viewer_lib::session {
namespace {

namespace asio = boost::asio;
using test_support::is_ready;
using test_support::run_on_pool;
using test_support::Stepper;
using Entry = std::optional<std::vector<std::uint8_t>>;

std::vector<std::uint8_t> message(std::uint8_t tag) { return {tag, 0xAB}; }

asio::awaitable<Entry> receive(std::shared_ptr<FrameQueueReceiver> receiver) {
  co_return co_await receiver->receive();
}

TEST(FrameQueueTest, DeliversInOrderAndDropsWhatFindsItFull) {
  auto [sender, receiver] = make_frame_channel(5);
  for (std::uint8_t tag = 1; tag <= 5; ++tag) EXPECT_TRUE(sender->try_send(message(tag)));
  EXPECT_FALSE(sender->try_send(message(6)));

  EXPECT_EQ(run_on_pool(receive(receiver)), message(1));
  EXPECT_TRUE(sender->try_send(message(7)));  // the one free place
  EXPECT_FALSE(sender->try_send(message(8)));
  // 6 and 8 are missing because they found five entries queued; 7 took the place that reading 1
  // had freed.
  for (std::uint8_t tag : {2, 3, 4, 5, 7}) EXPECT_EQ(run_on_pool(receive(receiver)), message(tag));
}

TEST(FrameQueueTest, ReceiveWaitsForTheNextEntry) {
  auto [sender, receiver] = make_frame_channel(5);
  Stepper stepper;
  auto pending = stepper.spawn(receive(receiver));
  // Lets the coroutine run until it waits, so the send below meets a receiver that is already
  // there.
  stepper.settle();
  EXPECT_FALSE(is_ready(pending));

  EXPECT_TRUE(sender->try_send(message(1)));
  stepper.settle();
  ASSERT_TRUE(is_ready(pending));
  EXPECT_EQ(pending.get(), message(1));
  // Handed straight to the waiter, it took no place in the queue.
  for (std::uint8_t tag = 2; tag <= 6; ++tag) EXPECT_TRUE(sender->try_send(message(tag)));
  EXPECT_FALSE(sender->try_send(message(7)));
}

TEST(FrameQueueTest, QueuedEntriesOutliveTheSendingEndThenTheEndIsReported) {
  // Closing explicitly and dropping the last handle end the queue alike.
  for (bool drop_instead_of_close : {false, true}) {
    SCOPED_TRACE(drop_instead_of_close ? "sender dropped" : "sender closed");
    auto [sender, receiver] = make_frame_channel(5);
    sender->try_send(message(1));
    sender->try_send(message(2));
    if (drop_instead_of_close) {
      sender.reset();
    } else {
      sender->close();
      EXPECT_FALSE(sender->try_send(message(3)));
    }
    EXPECT_EQ(run_on_pool(receive(receiver)), message(1));
    EXPECT_EQ(run_on_pool(receive(receiver)), message(2));
    EXPECT_EQ(run_on_pool(receive(receiver)), std::nullopt);
    // Asked again, the receiver reports the end again instead of waiting.
    EXPECT_EQ(run_on_pool(receive(receiver)), std::nullopt);
  }
}

TEST(FrameQueueTest, ClosingReleasesAWaitingReceiverWithNothing) {
  auto [sender, receiver] = make_frame_channel(5);
  Stepper stepper;
  auto pending = stepper.spawn(receive(receiver));
  stepper.settle();
  ASSERT_FALSE(is_ready(pending));
  sender.reset();
  stepper.settle();
  ASSERT_TRUE(is_ready(pending));
  EXPECT_EQ(pending.get(), std::nullopt);
}

TEST(FrameQueueTest, DroppingTheReceiverDiscardsEntriesAndRefusesMore) {
  auto [sender, receiver] = make_frame_channel(5);
  EXPECT_TRUE(sender->try_send(message(1)));
  receiver.reset();
  EXPECT_FALSE(sender->try_send(message(2)));
}

// A producer thread sends as fast as it can while a task on the pool drains: every entry that
// was accepted arrives once and in order, and the end comes after the last one.
TEST(FrameQueueTest, ProducerAndConsumerOnDifferentThreads) {
  auto [sender, receiver] = make_frame_channel(5);
  constexpr std::uint32_t kMessages = 20000;
  // Written only by the producer thread and read only after join(), so it needs no lock.
  std::vector<std::uint32_t> accepted;
  // The handle moves into the thread, leaving no other one here; its reset then ends the queue and
  // with it the drain loop. The lambda is mutable so that it can move and reset its copy.
  std::thread producer([&, sender = std::move(sender)]() mutable {
    for (std::uint32_t i = 0; i < kMessages; ++i) {
      std::vector<std::uint8_t> bytes(4);
      std::memcpy(bytes.data(), &i, 4);
      if (sender->try_send(std::move(bytes))) accepted.push_back(i);
    }
    sender.reset();
  });
  // The receiver is a parameter, not a capture: the coroutine keeps its own copy for as long as it
  // runs.
  auto drain = [](std::shared_ptr<FrameQueueReceiver> receiver)
      -> asio::awaitable<std::vector<std::uint32_t>> {
    std::vector<std::uint32_t> received;
    while (auto entry = co_await receiver->receive()) {
      std::uint32_t value = 0;
      std::memcpy(&value, entry->data(), 4);
      received.push_back(value);
    }
    co_return received;
  };
  auto received = run_on_pool(drain(receiver));
  producer.join();
  // Some of the 20000 sends may be refused, so the comparison is with the accepted ones.
  EXPECT_EQ(received, accepted);
  EXPECT_FALSE(accepted.empty());
}

}  // namespace
}  // namespace kelvane_viewer_lib::session
