#pragma once

#include "bridge/outcome.h"
#include "runtime/thread_pool.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace kelvane_viewer_lib::test_support {

// Runs command bodies on the process-wide runtime, as the dispatcher does, and waits for their
// answers on the test's thread. A command that has not answered after kCommandHangLimit is taken
// as hung and aborts the test binary rather than waiting for the runner's time-out.
inline constexpr std::chrono::seconds kCommandHangLimit{30};

inline std::future<bridge::Outcome> start_command(boost::asio::awaitable<bridge::Outcome> call) {
  return boost::asio::co_spawn(runtime::pool(), std::move(call), boost::asio::use_future);
}

inline bridge::Outcome finish_command(std::future<bridge::Outcome>& future) {
  if (future.wait_for(kCommandHangLimit) != std::future_status::ready) {
    std::fprintf(stderr, "a command did not answer within %lld s\n",
                 static_cast<long long>(kCommandHangLimit.count()));
    std::abort();
  }
  return future.get();
}

inline bridge::Outcome run_command(boost::asio::awaitable<bridge::Outcome> call) {
  auto future = start_command(std::move(call));
  return finish_command(future);
}

// Whether the call is still waiting for its answer.
inline bool is_pending(const std::future<bridge::Outcome>& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
}

}  // namespace kelvane_viewer_lib::test_support
