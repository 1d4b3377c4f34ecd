#pragma once

#include <boost/asio/thread_pool.hpp>

namespace kelvane_viewer_lib::runtime {

// The process-wide asynchronous runtime, created on first use. Every command body and every
// stream reader task runs on it; nothing on the window's thread ever waits for it.
boost::asio::thread_pool& pool();

}  // namespace kelvane_viewer_lib::runtime
