#pragma once

#include "runtime/thread_pool.h"
#include "session/frame_queue.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace kelvane_viewer_lib::test_support {

// A task that has not finished after this long is taken as hung: the test binary aborts with a
// message instead of waiting for the test runner's time-out.
inline constexpr std::chrono::seconds kHangLimit{20};

template <typename T>
T wait_or_abort(std::future<T>& future, const char* what) {
  if (future.wait_for(kHangLimit) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not finish within %lld s\n", what,
                 static_cast<long long>(kHangLimit.count()));
    std::abort();
  }
  return future.get();
}

// Runs a task on the process-wide pool and waits for its result on the calling thread.
template <typename T>
T run_on_pool(boost::asio::awaitable<T> task) {
  auto future = boost::asio::co_spawn(runtime::pool(), std::move(task), boost::asio::use_future);
  return wait_or_abort(future, "task on the pool");
}

template <typename T>
bool is_ready(const std::future<T>& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// A single-threaded executor the test drives by hand, for deterministic interleavings: spawn
// tasks, then settle() runs everything that can run until all of them wait. A task that has
// not finished after settle() is suspended, waiting for something.
class Stepper {
 public:
  template <typename T>
  std::future<T> spawn(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
  }

  void settle() {
    io_.restart();
    io_.poll();
  }

  // Runs until the future is ready, also waiting for work that completes on other threads.
  template <typename T>
  T finish(std::future<T>& future) {
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while (!is_ready(future)) {
      if (std::chrono::steady_clock::now() > deadline) wait_or_abort(future, "stepped task");
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(100));
    }
    return future.get();
  }

  boost::asio::io_context& context() { return io_; }

 private:
  boost::asio::io_context io_;
};

// A signal tasks can wait for: open() releases every task in wait(), now and later.
class Gate {
 public:
  boost::asio::awaitable<void> wait() {
    auto receiver = channel_.receiver;
    co_await receiver->receive();
  }
  void open() { channel_.sender->close(); }

 private:
  session::FrameChannel channel_ = session::make_frame_channel(1);
};

}  // namespace kelvane_viewer_lib::test_support
