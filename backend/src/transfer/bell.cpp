/*
 * Parks one coroutine until a ring, or remembers the ring in a flag when nobody is parked; several
 * such rings merge into one.
 */
#include "transfer/bell.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelvane_viewer_lib::transfer {

namespace asio = boost::asio;

void Bell::ring() {
  std::optional<session::ParkedHandler<>> waiter;
  {
    std::lock_guard lock(mutex_);
    if (!waiter_) {
      rung_ = true;
      return;
    }
    waiter.swap(waiter_);
  }
  // Woken after the lock is released, as the resumed task may call wait() again.
  std::move(*waiter).wake();
}

asio::awaitable<void> Bell::wait() {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        std::unique_lock lock(mutex_);
        if (rung_) {
          rung_ = false;
          // Unlocked first for the same reason as in ring().
          lock.unlock();
          session::ParkedHandler<>(std::move(handler)).wake();
          return;
        }
        waiter_.emplace(std::move(handler));
      },
      asio::use_awaitable);
}

}  // namespace kelvane_viewer_lib::transfer
