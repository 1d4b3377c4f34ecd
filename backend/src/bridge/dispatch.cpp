/*
 * Looks a command up by name on the caller's thread and, when it exists, starts a detached
 * coroutine that runs it and passes the outcome to the responder. Whether that coroutine starts on
 * the shared strand or straight on the pool depends on the command's catalogue entry.
 */
#include "bridge/dispatch.h"

#include "bridge/catalogue.h"
#include "bridge/command_task.h"
#include "log/fields.h"
#include "log/log.h"
#include "runtime/thread_pool.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include <exception>
#include <string>
#include <utility>

namespace kelvane_viewer_lib::bridge {
namespace {

spdlog::logger& logger() {
  static auto& instance = log::target("kelvane_viewer_lib::bridge::dispatch");
  return instance;
}

// Everything but `command` is taken by value, since the coroutine outlives the `dispatch` call
// that made it; the catalogue entry is only referenced and must stay alive until the answer is
// out.
boost::asio::awaitable<void> answer(const CommandSpec& command, session::SessionState state,
                                    nlohmann::json args, Responder respond) {
  auto outcome = co_await run_command(command, std::move(state), std::move(args));
  try {
    respond(std::move(outcome));
  } catch (const std::exception& error) {
    // The answer is lost either way; keep the worker thread and the process alive.
    logger().error(log::event("delivering an answer failed", {log::field("command", command.name),
                                                              log::field("error", error.what())}));
  } catch (...) {
    logger().error(
        log::event("delivering an answer failed", {log::field("command", command.name)}));
  }
}

}  // namespace

Dispatcher::Dispatcher(session::SessionState state)
    : state_(std::move(state)), in_order_(boost::asio::make_strand(runtime::pool().get_executor())) {}

bool Dispatcher::dispatch(std::string_view name, nlohmann::json args, Responder respond) const {
  const auto* command = find_command(name);
  if (command == nullptr) return false;
  auto task = answer(*command, state_, std::move(args), std::move(respond));
  // The strand orders the starts, not the finishes: once one call suspends, the next may begin,
  // and it may answer first.
  if (command->in_call_order) {
    boost::asio::co_spawn(in_order_, std::move(task), boost::asio::detached);
  } else {
    boost::asio::co_spawn(runtime::pool(), std::move(task), boost::asio::detached);
  }
  return true;
}

std::string not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

}  // namespace kelvane_viewer_lib::bridge
