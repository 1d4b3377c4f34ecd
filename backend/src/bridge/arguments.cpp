#include "bridge/arguments.h"

#include <fmt/format.h>

#include <utility>

namespace kelvane_viewer_lib::bridge {
namespace {

using nlohmann::json;

// How a received value is named in a mismatch: "integer `5`", "string \"a\"", "sequence".
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string:
      return fmt::format("string {}", value.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "unsupported value";
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

// The detail of a mismatch, or empty when `value` holds the expected type.
std::string decode(const json& value, ArgumentType type, ArgumentValue& out) {
  if (type == ArgumentType::text) {
    if (!value.is_string()) return invalid_type(value, "a string");
    out = value.get<std::string>();
    return {};
  }
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const auto& element : value) {
    if (element.is_number_unsigned()) {
      const auto number = element.get<std::uint64_t>();
      if (number > 255) return fmt::format("invalid value: integer `{}`, expected u8", number);
      bytes.push_back(static_cast<std::uint8_t>(number));
    } else if (element.is_number_integer()) {
      const auto number = element.get<std::int64_t>();
      if (number < 0 || number > 255) {
        return fmt::format("invalid value: integer `{}`, expected u8", number);
      }
      bytes.push_back(static_cast<std::uint8_t>(number));
    } else {
      return invalid_type(element, "u8");
    }
  }
  out = std::move(bytes);
  return {};
}

}  // namespace

ReadArgument read_argument(const json& args, std::string_view command, std::string_view key,
                           ArgumentType type) {
  const auto invalid = [&](std::string_view detail) {
    return ReadArgument{
        {}, fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail)};
  };
  if (!args.is_object()) {
    return invalid(fmt::format("command {} missing required key {}", command, key));
  }
  const auto found = args.find(key);
  if (found == args.end()) {
    return invalid(fmt::format("command {} missing required key {}", command, key));
  }
  ReadArgument read;
  if (auto detail = decode(*found, type, read.value); !detail.empty()) return invalid(detail);
  return read;
}

}  // namespace kelvane_viewer_lib::bridge
