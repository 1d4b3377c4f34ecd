#pragma once

#include "session/parked_handler.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

namespace kelvane_viewer_lib::session {

// Holds the viewer's sealed sends while its version offer waits for the agent's answer, so that
// nothing but the offer is sealed under the key both directions share. Opens once: when the
// answer arrives or when the time is up, whichever comes first. Thread-safe.
class VersionGate : public std::enable_shared_from_this<VersionGate> {
 public:
  enum class State { waiting, answered, timed_out, released };

  // A waiting gate that times out after `limit` on `executor`.
  static std::shared_ptr<VersionGate> open_after(boost::asio::any_io_executor executor,
                                                 std::chrono::milliseconds limit);

  State state() const;
  // Opens as answered unless it has already opened.
  void answered();
  // Opens because its cipher is gone (session closed or replaced): held sends look again.
  void release();
  // Returns once the gate is open.
  boost::asio::awaitable<void> wait();

  VersionGate() = default;

 private:
  void open(State state);

  mutable std::mutex mutex_;  // never held across a suspension
  State state_ = State::waiting;
  std::deque<ParkedHandler<>> waiters_;
};

}  // namespace kelvane_viewer_lib::session
