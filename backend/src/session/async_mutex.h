#pragma once

#include "session/parked_handler.h"

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <mutex>

namespace kelvane_viewer_lib::session {

// A mutual-exclusion lock that can be held across co_await. A task that has to wait is suspended
// (its thread goes on with other work) and is handed the lock in the order it asked for it. Safe
// to use from tasks on any executor and any thread of a multi-threaded pool. Waiting is not
// cancellable; the mutex must outlive every task waiting on it.
class AsyncMutex {
 public:
  // Owns the lock until destroyed (or moved from).
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<Guard> lock();

 private:
  bool try_take();
  void unlock();

  std::mutex state_mutex_;  // guards the two members below, never held across a suspension
  bool locked_ = false;
  std::deque<ParkedHandler<>> waiters_;
};

}  // namespace kelvane_viewer_lib::session
