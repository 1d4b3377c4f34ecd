/*
 * Passes ownership of a lock from one Guard to the longest waiting coroutine. lock() takes a free
 * lock at once or parks its handler in waiters_, and a Guard that ends calls unlock(), which wakes
 * the next in line.
 */
#include "session/async_mutex.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelvane_viewer_lib::session {

namespace asio = boost::asio;

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    // The lock held so far is released first, or no guard would be left to free it.
    if (mutex_) mutex_->unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

AsyncMutex::Guard::~Guard() {
  if (mutex_) mutex_->unlock();
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (try_take()) co_return Guard(this);

  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        // Checking and parking share one hold of state_mutex_, so no unlock() can slip between
        // them and leave this handler waiting with nobody to wake it.
        std::unique_lock state(state_mutex_);
        if (!locked_) {  // released between try_take() and here
          locked_ = true;
          state.unlock();
          ParkedHandler<>(std::move(handler)).wake();
          return;
        }
        waiters_.emplace_back(std::move(handler));
      },
      asio::use_awaitable);
  // unlock() handed the lock to us without ever marking it free, so nobody could barge in.
  co_return Guard(this);
}

bool AsyncMutex::try_take() {
  std::lock_guard state(state_mutex_);
  if (locked_) return false;
  locked_ = true;
  return true;
}

void AsyncMutex::unlock() {
  std::unique_lock state(state_mutex_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  // Released before the wake, so that a resumed task can take state_mutex_ itself.
  state.unlock();
  std::move(next).wake();
}

}  // namespace kelvane_viewer_lib::session
