#pragma once

#include "bridge/outcome.h"
#include "session/session_state.h"

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <string_view>

namespace kelvane_viewer_lib::bridge {

// Delivers exactly one answer; called from a runtime worker thread.
using Responder = std::function<void(Outcome)>;

// The command handler. `dispatch` only matches the name: for one of the catalogue's commands it
// starts a detached task on the runtime (which reads the arguments, runs the command and answers)
// and returns true; for any other name it returns false and answers nothing, and the caller
// answers "Command {} not found" (see not_found_text).
//
// Calls of a command marked `in_call_order` begin one after another on a strand, in the order
// `dispatch` saw them (copies of a Dispatcher share it): the session's slot locks queue their
// waiters in the order they ask, so such calls are served in the order the caller made them.
class Dispatcher {
 public:
  explicit Dispatcher(session::SessionState state);

  bool dispatch(std::string_view name, nlohmann::json args, Responder respond) const;

 private:
  session::SessionState state_;
  boost::asio::strand<boost::asio::thread_pool::executor_type> in_order_;
};

std::string not_found_text(std::string_view name);

}  // namespace kelvane_viewer_lib::bridge
