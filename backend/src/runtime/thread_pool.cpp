#include "runtime/thread_pool.h"

#include <algorithm>
#include <thread>

namespace kelvane_viewer_lib::runtime {

boost::asio::thread_pool& pool() {
  // Leaked on purpose: nothing of the backend runs at exit, and destroying the pool from a
  // static destructor would join threads that may still hold stream tasks.
  static auto* instance =
      new boost::asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
  return *instance;
}

}  // namespace kelvane_viewer_lib::runtime
