/*
 * Lets coroutines wait until a one-way gate leaves the waiting state. An answer, a release or the
 * timer set in open_after all go through open(), where the first to arrive fixes the state and
 * wakes the parked waiters. A wait() that comes later completes without being queued.
 */
#include "session/version_gate.h"

#include "log/log.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/logger.h>

namespace kelvane_viewer_lib::session {

namespace asio = boost::asio;

namespace {
spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::session");
  return instance;
}
}  // namespace

std::shared_ptr<VersionGate> VersionGate::open_after(asio::any_io_executor executor,
                                                     std::chrono::milliseconds limit) {
  auto gate = std::make_shared<VersionGate>();
  // The timer keeps itself alive until it fires; it never touches a gate that is gone.
  auto timer = std::make_shared<asio::steady_timer>(executor, limit);
  timer->async_wait([timer, weak = std::weak_ptr<VersionGate>(gate)](boost::system::error_code) {
    if (auto gate = weak.lock()) gate->open(State::timed_out);
  });
  return gate;
}

VersionGate::State VersionGate::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void VersionGate::answered() { open(State::answered); }

void VersionGate::release() { open(State::released); }

void VersionGate::open(State state) {
  std::deque<ParkedHandler<>> waiters;
  {
    // State and queue change under one lock, but waking happens after it is dropped, since a woken
    // handler may call back into the gate.
    std::lock_guard lock(mutex_);
    // An answer arriving after the timeout stops here, so the state stays timed_out.
    if (state_ != State::waiting) return;
    state_ = state;
    waiters.swap(waiters_);
  }
  if (state == State::timed_out) {
    logger().warn("E2E: No answer to the protocol version offer - directions share a key");
  }
  for (auto& waiter : waiters) std::move(waiter).wake();
}

asio::awaitable<void> VersionGate::wait() {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        // Checking and parking share this lock; otherwise open() could empty the queue in between
        // and leave this handler parked for good.
        std::unique_lock lock(mutex_);
        if (state_ != State::waiting) {
          lock.unlock();
          ParkedHandler<>(std::move(handler)).wake();
          return;
        }
        waiters_.emplace_back(std::move(handler));
      },
      asio::use_awaitable);
}

}  // namespace kelvane_viewer_lib::session
