/*
 * Checks that the coroutine mutex excludes other holders, suspends its waiters, serves them in
 * order and passes ownership along with its guard. Most tests run their tasks on a Stepper: spawn
 * adds a task, settle lets the tasks run until they can go no further, and a Gate keeps a holder
 * inside the lock meanwhile. The tasks append to a shared log, whose final order is compared with
 * the expected one. The last two tests also use the runtime pool, where real threads compete.
 */
#include "session/async_mutex.h"
#include "session/frame_queue.h"
#include "support/async_test.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::session {
namespace {

namespace asio = boost::asio;
using test_support::is_ready;
using test_support::Gate;
using test_support::Stepper;

// Keeps the lock until the gate opens. The guard is destroyed only when the coroutine ends, after
// the last entry is logged, so "unlocks" comes before the next holder's "locked". The name is
// taken by value because the coroutine outlives the call that started it; the mutex, gate and log
// are references and must outlive the task.
asio::awaitable<void> hold_until(AsyncMutex& mutex, Gate& gate, std::vector<std::string>& log,
                                 std::string name) {
  auto guard = co_await mutex.lock();
  log.push_back(name + " locked");
  co_await gate.wait();
  log.push_back(name + " unlocks");
}

asio::awaitable<void> lock_once(AsyncMutex& mutex, std::vector<std::string>& log,
                                std::string name) {
  auto guard = co_await mutex.lock();
  log.push_back(name + " locked");
}

asio::awaitable<void> append(std::vector<std::string>& log, std::string entry) {
  log.push_back(std::move(entry));
  co_return;
}

TEST(AsyncMutexTest, UncontendedLockIsTakenAtOnceAndCanBeTakenAgain) {
  AsyncMutex mutex;
  Stepper stepper;
  std::vector<std::string> log;
  // The guard is released as this task ends, which is what lets the second task take the same
  // mutex.
  auto first = stepper.spawn(lock_once(mutex, log, "a"));
  stepper.settle();
  ASSERT_TRUE(is_ready(first));
  auto second = stepper.spawn(lock_once(mutex, log, "b"));
  stepper.settle();
  ASSERT_TRUE(is_ready(second));
  EXPECT_EQ(log, (std::vector<std::string>{"a locked", "b locked"}));
}

TEST(AsyncMutexTest, WaiterIsSuspendedWithoutBlockingItsThread) {
  AsyncMutex mutex;
  Gate gate;
  Stepper stepper;  // one thread: a blocked waiter would stall everything below
  std::vector<std::string> log;

  auto holder = stepper.spawn(hold_until(mutex, gate, log, "holder"));
  stepper.settle();
  auto waiter = stepper.spawn(lock_once(mutex, log, "waiter"));
  stepper.settle();
  // Spawned after the waiter, on the same thread, and never touching the mutex: it can finish only
  // if the waiter gave the thread back.
  auto bystander = stepper.spawn(append(log, "bystander ran"));
  stepper.settle();

  EXPECT_TRUE(is_ready(bystander));
  EXPECT_FALSE(is_ready(waiter));
  gate.open();
  stepper.settle();
  EXPECT_TRUE(is_ready(holder));
  EXPECT_TRUE(is_ready(waiter));
  EXPECT_EQ(log, (std::vector<std::string>{"holder locked", "bystander ran", "holder unlocks",
                                           "waiter locked"}));
}

TEST(AsyncMutexTest, WaitersGetTheLockInTheOrderTheyAskedForIt) {
  AsyncMutex mutex;
  Gate gate;
  Stepper stepper;
  std::vector<std::string> log;
  auto holder = stepper.spawn(hold_until(mutex, gate, log, "holder"));
  std::vector<std::future<void>> waiters;
  for (const char* name : {"b", "c", "d", "e"}) {
    // Settling before each spawn lets the previous task reach the lock first, so the queue order
    // is fixed as b, c, d, e.
    stepper.settle();
    waiters.push_back(stepper.spawn(lock_once(mutex, log, name)));
  }
  stepper.settle();
  // A task arriving after the release must queue behind the waiters, not barge in.
  gate.open();
  // No settle comes between opening the gate and this spawn, so the late task becomes runnable
  // while the release is still under way.
  waiters.push_back(stepper.spawn(lock_once(mutex, log, "late")));
  stepper.settle();

  for (auto& waiter : waiters) EXPECT_TRUE(is_ready(waiter));
  EXPECT_EQ(log, (std::vector<std::string>{"holder locked", "holder unlocks", "b locked",
                                           "c locked", "d locked", "e locked", "late locked"}));
}

TEST(AsyncMutexTest, GuardsHandTheirLockOnWhenMoved) {
  AsyncMutex first;
  AsyncMutex second;
  Stepper stepper;
  std::vector<std::string> log;
  std::optional<AsyncMutex::Guard> kept;

  // Lambdas stay named: a coroutine's captures live in the lambda object, not in its frame.
  auto keep_first = [&]() -> asio::awaitable<void> {
    auto guard = co_await first.lock();
    kept.emplace(std::move(guard));  // `guard` dies here and must not release `first`
  };
  auto setup = stepper.spawn(keep_first());
  // Spawned after the task that fills `kept`, so it finds `first` taken. If the moved-from guard
  // released the lock, this task would finish in the settle below.
  auto first_contender = stepper.spawn(lock_once(first, log, "first contender"));
  stepper.settle();
  EXPECT_FALSE(is_ready(first_contender));

  auto take_second = [&]() -> asio::awaitable<void> {
    *kept = co_await second.lock();  // releases `first`, holds `second` from now on
  };
  auto swap = stepper.spawn(take_second());
  stepper.settle();
  // The contender gets `first` only because assigning over the guard in `kept` releases the lock
  // it held before.
  EXPECT_TRUE(is_ready(first_contender));

  auto second_contender = stepper.spawn(lock_once(second, log, "second contender"));
  stepper.settle();
  EXPECT_FALSE(is_ready(second_contender));
  // Destroying the guard inside the optional releases `second`, so its contender can go on.
  kept.reset();
  stepper.settle();
  EXPECT_TRUE(is_ready(second_contender));
  EXPECT_EQ(log, (std::vector<std::string>{"first contender locked", "second contender locked"}));
}

TEST(AsyncMutexTest, HandsOverBetweenTasksOnDifferentExecutors) {
  AsyncMutex mutex;
  Gate gate;
  Stepper stepper;
  std::vector<std::string> log;
  auto holder = stepper.spawn(hold_until(mutex, gate, log, "stepped"));
  stepper.settle();
  auto pooled = asio::co_spawn(runtime::pool(), lock_once(mutex, log, "pooled"), asio::use_future);
  // The pooled task can only be queued behind the holder; it cannot finish before the release.
  gate.open();
  stepper.finish(holder);
  // The log has no lock of its own: the two threads write to it only while holding the mutex, and
  // this wait ensures the pooled entry is written before the log is read.
  test_support::wait_or_abort(pooled, "pooled lock");
  EXPECT_EQ(log, (std::vector<std::string>{"stepped locked", "stepped unlocks", "pooled locked"}));
}

// Many tasks on the real pool: the counter is a plain int, so any overlap of two holders is a
// data race (reported under ThreadSanitizer) and a lost increment.
TEST(AsyncMutexTest, ExcludesAcrossThePoolUnderContention) {
  AsyncMutex mutex;
  constexpr int kTasks = 64;
  constexpr int kRounds = 200;
  int counter = 0;
  std::atomic<int> holders{0};
  std::atomic<bool> overlapped{false};

  auto worker = [&]() -> asio::awaitable<void> {
    for (int round = 0; round < kRounds; ++round) {
      auto guard = co_await mutex.lock();
      // fetch_add returns the count before the increment, so anything but 0 means another task was
      // already inside.
      if (holders.fetch_add(1) != 0) overlapped = true;
      const int seen = counter;
      // In rounds 0, 8, 16 and so on, 25 of the 200, the task suspends with the lock held, between
      // reading the counter and writing it back. Other tasks can then run, and a mutex that let
      // one in would lose its increment.
      if (round % 8 == 0) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      counter = seen + 1;
      holders.fetch_sub(1);
    }
  };
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.push_back(asio::co_spawn(runtime::pool(), worker(), asio::use_future));
  }
  // The tasks refer to locals of this test, so all of them must end before it returns and before
  // the counter is read. With no lost increment it is 64 * 200 = 12800.
  for (auto& task : tasks) test_support::wait_or_abort(task, "contending task");
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(counter, kTasks * kRounds);
}

}  // namespace
}  // namespace kelvane_viewer_lib::session
