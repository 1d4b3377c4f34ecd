#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvane_viewer_lib::bridge {

// The JSON types a command argument can have.
enum class ArgumentType {
  text,   // a JSON string
  bytes,  // a JSON array of integers 0 to 255 (`eventData`)
  byte,   // a JSON integer 0 to 255 (`reason`)
  flag,   // a JSON boolean
  number, // a JSON number, read as a finite double
  map,    // a JSON object, handed over as it came (the command reads its members)
  list,   // a JSON array, handed over as it came (the command reads its elements)
};

using ArgumentValue =
    std::variant<std::string, std::vector<std::uint8_t>, std::uint8_t, bool, double, nlohmann::json>;

// One argument read from the arguments object, or the error text the call answers with:
// "invalid args `{key}` for command `{command}`: {detail}", where the detail is
// "command {command} missing required key {key}" or the description of the type mismatch
// ("invalid type: integer `5`, expected a string", "invalid value: integer `256`, expected u8").
// Anything but an object counts as an object without members.
struct ReadArgument {
  ArgumentValue value;
  std::string error;  // empty when the value was read
};
ReadArgument read_argument(const nlohmann::json& args, std::string_view command,
                           std::string_view key, ArgumentType type);

}  // namespace kelvane_viewer_lib::bridge
