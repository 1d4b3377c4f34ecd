// Feeds arbitrary text to the command bridge as one headless input line or one development-bridge
// message: the call is read, its answer written, the command matched by name and the arguments
// decoded as a call of that command decodes them (commands themselves never run).
#include "bridge/arguments.h"
#include "bridge/call_message.h"
#include "bridge/catalogue.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace kelvane_viewer_lib;
using nlohmann::json;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// The answer line must be one JSON object that reads back to the same id and error text.
void require_error_answer(const json& id, const std::string& error) {
  const auto answer = json::parse(bridge::answer_text(id, bridge::Outcome::failure(error)), nullptr, false);
  require(answer.is_object() && answer.size() == 2);
  require(answer.at("id") == id && answer.at("error") == error);
}

// Decodes every argument of `command` from `args` the way a call does, checking what comes out.
void decode_arguments(const bridge::CommandSpec& command, const json& args) {
  for (const auto& argument : command.arguments) {
    const auto read = bridge::read_argument(args, command.name, argument.key, argument.type);
    if (!read.error.empty()) {
      const auto prefix = fmt::format("invalid args `{}` for command `{}`: ", argument.key, command.name);
      require(read.error.starts_with(prefix) && read.error.size() > prefix.size());
      continue;
    }
    const auto& given = args.at(std::string(argument.key));
    if (argument.type == bridge::ArgumentType::text) {
      const auto* text = std::get_if<std::string>(&read.value);
      require(text != nullptr && *text == given.get<std::string>());
    } else {
      const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&read.value);
      require(bytes != nullptr && given.is_array() && bytes->size() == given.size());
      for (std::size_t i = 0; i < bytes->size(); ++i) require(given[i] == (*bytes)[i]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto call = bridge::parse_call(text, "line");
  if (!call.rejection.empty()) {
    require(call.cmd.empty() && call.args.is_object() && call.args.empty());
    require_error_answer(call.id, call.rejection);
    return 0;
  }
  require(call.args.is_object());

  // The name matches a command exactly or none at all.
  const auto catalogue = bridge::catalogue();
  const auto listed = std::find_if(catalogue.begin(), catalogue.end(),
                                   [&](const bridge::CommandSpec& entry) { return entry.name == call.cmd; });
  const auto* command = bridge::find_command(call.cmd);
  require(command == (listed == catalogue.end() ? nullptr : &*listed));
  if (command == nullptr) require_error_answer(call.id, "Command " + call.cmd + " not found");

  // Every command's arguments are read from whatever came, so the decoding is reached by every
  // input and not only by those whose name the fuzzer has already found.
  for (const auto& entry : catalogue) decode_arguments(entry, call.args);
  return 0;
}
