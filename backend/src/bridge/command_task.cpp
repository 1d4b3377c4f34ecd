/*
 * Runs one call from its JSON arguments to its outcome. All arguments are read before the command
 * starts, so a bad one has no side effects. An exception from the command is caught, stripped of
 * the call's secrets, logged and turned into a failure outcome.
 */
#include "bridge/command_task.h"

#include "log/fields.h"
#include "log/log.h"

#include <fmt/format.h>

#include <exception>
#include <utility>
#include <vector>

namespace kelvane_viewer_lib::bridge {
namespace {

spdlog::logger& logger() {
  static auto& instance = log::target("kelvane_viewer_lib::bridge::command_task");
  return instance;
}

// An exception's text may quote a request (a URL with the token in its query): the secrets among
// the call's own arguments must reach neither the log nor the error shown to the user.
std::string without_secrets(std::string text, const nlohmann::json& args) {
  if (!args.is_object()) return text;
  for (const char* key : {"token", "password"}) {
    const auto found = args.find(key);
    if (found == args.end() || !found->is_string()) continue;
    const auto& secret = found->get_ref<const std::string&>();
    // An empty string is found at every position, so the loop below would insert markers without
    // end.
    if (secret.empty()) continue;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "<redacted>");
      // Steps over the 10 characters of "<redacted>", so that a secret such as "red" is not found
      // again inside the marker.
      at += 10;
    }
  }
  return text;
}

}  // namespace

boost::asio::awaitable<Outcome> run_command(const CommandSpec& command, session::SessionState state,
                                            nlohmann::json args) {
  std::vector<ArgumentValue> values;
  values.reserve(command.arguments.size());
  for (const auto& argument : command.arguments) {
    // The values are copied out of `args`, which stays whole for without_secrets below.
    auto read = read_argument(args, command.name, argument.key, argument.type);
    if (!read.error.empty()) co_return Outcome::failure(std::move(read.error));
    values.push_back(std::move(read.value));
  }
  std::string failure;
  try {
    co_return co_await command.invoke(std::move(state), std::move(values));
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown exception";
  }
  // Has to come before both the log entry and the answer, since both quote the text.
  failure = without_secrets(std::move(failure), args);
  logger().error(log::event("command ended with an exception",
                            {log::field("command", command.name), log::field("error", failure)}));
  co_return Outcome::failure(
      fmt::format("Internal error in command {}: {}", command.name, failure));
}

}  // namespace kelvane_viewer_lib::bridge
