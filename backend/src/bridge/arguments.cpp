/*
 * Reads one named argument from a call's JSON and converts it to the C++ type its ArgumentType
 * stands for. read_argument finds the key, decode checks and converts the value, and read_argument
 * wraps any complaint with the key and command. The helpers report by returned text, where empty
 * means success, so a mismatch travels up without exceptions.
 */
#include "bridge/arguments.h"

#include <fmt/format.h>

#include <cmath>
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
      // dump adds the quotes and escapes; the replace handler keeps ill-formed UTF-8 from throwing
      // while an error is being described.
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

// The detail when `element` is not an integer from 0 to 255, or empty with it in `out`.
std::string decode_u8(const json& element, std::uint8_t& out) {
  // Tested first because is_number_integer is also true for unsigned values: 18446744073709551615
  // read as int64 would be reported as -1.
  if (element.is_number_unsigned()) {
    const auto number = element.get<std::uint64_t>();
    if (number > 255) return fmt::format("invalid value: integer `{}`, expected u8", number);
    out = static_cast<std::uint8_t>(number);
    return {};
  }
  if (element.is_number_integer()) {
    const auto number = element.get<std::int64_t>();
    if (number < 0 || number > 255) {
      return fmt::format("invalid value: integer `{}`, expected u8", number);
    }
    out = static_cast<std::uint8_t>(number);
    return {};
  }
  // A float ends here even when it is whole: 5.0 gives "invalid type: floating point `5.0`,
  // expected u8".
  return invalid_type(element, "u8");
}

// The detail of a mismatch, or empty when `value` holds the expected type.
std::string decode(const json& value, ArgumentType type, ArgumentValue& out) {
  if (type == ArgumentType::text) {
    if (!value.is_string()) return invalid_type(value, "a string");
    out = value.get<std::string>();
    return {};
  }
  if (type == ArgumentType::byte) {
    std::uint8_t byte = 0;
    if (auto detail = decode_u8(value, byte); !detail.empty()) return detail;
    out = byte;
    return {};
  }
  if (type == ArgumentType::flag) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    out = value.get<bool>();
    return {};
  }
  if (type == ArgumentType::number) {
    // Integers pass too, so 1 is read as 1.0.
    if (!value.is_number()) return invalid_type(value, "a number");
    const double number = value.get<double>();
    // JSON text has no literal for NaN or infinity, but a json value built in code can hold one.
    if (!std::isfinite(number)) return invalid_type(value, "a finite number");
    out = number;
    return {};
  }
  if (type == ArgumentType::map) {
    if (!value.is_object()) return invalid_type(value, "a map");
    out = value;
    return {};
  }
  if (type == ArgumentType::list) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    out = value;
    return {};
  }
  // Only bytes is left here. The first bad element decides the error, so [1,256,"a"] complains
  // about 256, and `out` is assigned only after the whole array has passed.
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const auto& element : value) {
    std::uint8_t byte = 0;
    if (auto detail = decode_u8(element, byte); !detail.empty()) return detail;
    bytes.push_back(byte);
  }
  out = std::move(bytes);
  return {};
}

}  // namespace

ReadArgument read_argument(const json& args, std::string_view command, std::string_view key,
                           ArgumentType type) {
  // The value of a failed read is a default variant, which holds an empty string. Callers must
  // therefore look at the error before the value.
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
