// How long after a connection fault the backend knows the stream has ended: from the moment the
// demo server is told to inflict the fault to the moment a waiting get_frame answers null (the
// reader task has ended and closed its queue). Median and worst of a few runs per fault.
//
//   kv_fault_bench [runs]        default 5 runs per fault (a silent relay takes ~10 s per run)

#include "commands/stream.h"
#include "runtime/thread_pool.h"
#include "session/session_state.h"
#include "support/demo_server_process.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace stream = kelvane_viewer_lib::commands::stream;
using kelvane_viewer_lib::testing::DemoServerProcess;
using Clock = std::chrono::steady_clock;

struct Fault {
  const char* name;
  std::function<void(DemoServerProcess&, const std::string&)> inflict;
};

double measure_once(DemoServerProcess& server, const std::string& token, const Fault& fault) {
  kelvane_viewer_lib::session::SessionState state;
  const std::string session_id = server.create_session(token);
  auto& pool = kelvane_viewer_lib::runtime::pool();
  auto started = asio::co_spawn(pool, stream::start_stream(state, server.url(), token, session_id),
                                asio::use_future)
                     .get();
  if (!started.ok) throw std::runtime_error("start_stream failed: " + started.error);
  // Keyed at the agent: the stream is fully up before the fault.
  if (!server.wait_agent_event("key_derived", 1, std::chrono::seconds(10), nullptr, session_id)) {
    throw std::runtime_error("the stream was not keyed");
  }
  auto waiting = asio::co_spawn(pool, stream::get_frame(state), asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto fault_time = Clock::now();
  fault.inflict(server, session_id);
  if (waiting.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    throw std::runtime_error(std::string("no end seen for ") + fault.name);
  }
  const auto seen_time = Clock::now();
  if (!waiting.get().value.is_null()) throw std::runtime_error("get_frame answered a frame");
  asio::co_spawn(pool, stream::stop_stream(state), asio::use_future).get();
  return std::chrono::duration<double, std::milli>(seen_time - fault_time).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  DemoServerProcess server;
  const std::string token = server.login();
  const std::vector<Fault> faults = {
      {"TCP reset", [](DemoServerProcess& s, const std::string& id) { s.viewer_close("reset", id); }},
      {"close frame", [](DemoServerProcess& s, const std::string& id) { s.viewer_close("close", id); }},
      {"silent relay", [](DemoServerProcess& s, const std::string& id) { s.viewer_silence("both", id); }},
  };
  fmt::print("fault -> waiting get_frame answers null, {} runs each (ms)\n", runs);
  fmt::print("{:<14} {:>10} {:>10} {:>10}\n", "fault", "median", "worst", "best");
  for (const auto& fault : faults) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(measure_once(server, token, fault));
    std::sort(times.begin(), times.end());
    fmt::print("{:<14} {:>10.1f} {:>10.1f} {:>10.1f}\n", fault.name, times[times.size() / 2],
               times.back(), times.front());
  }
  return 0;
}
