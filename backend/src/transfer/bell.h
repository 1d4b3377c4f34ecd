#pragma once

#include "session/parked_handler.h"

#include <boost/asio/awaitable.hpp>

#include <mutex>
#include <optional>

namespace kelvane_viewer_lib::transfer {

// Wakes the one task that moves a connection's files when something it waits for happened (an
// answer, a window, a file hashed, a cancel). A ring while nobody waits is kept for the next
// wait, so none is lost. Thread-safe.
class Bell {
 public:
  void ring();
  // Returns at once when rung since the last wait, else once rung.
  boost::asio::awaitable<void> wait();

 private:
  std::mutex mutex_;  // never held across a suspension
  bool rung_ = false;
  std::optional<session::ParkedHandler<>> waiter_;
};

}  // namespace kelvane_viewer_lib::transfer
