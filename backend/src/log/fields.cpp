/*
 * Builds the text of a log event by appending each field to the message as name=value, quoting and
 * escaping a value only when it would otherwise be ambiguous. The message and the field names are
 * written unchanged.
 */
#include "log/fields.h"

#include <algorithm>

namespace kelvane_viewer_lib::log {
namespace {

bool needs_quotes(std::string_view value) {
  return value.empty() || std::any_of(value.begin(), value.end(), [](char c) {
           // Without the cast, bytes of 0x80 and above could be negative and count as control
           // characters, so UTF-8 text would be quoted.
           const auto byte = static_cast<unsigned char>(c);
           return byte <= ' ' || byte == 0x7F || c == '"' || c == '=' || c == '\\';
         });
}

// The value `a "b"` becomes `"a \"b\""`. Backslashes are doubled so that a literal \n in the value
// differs from an escaped line break.
void append_quoted(std::string& out, std::string_view value) {
  out += '"';
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < ' ' || byte == 0x7F) {
          out += fmt::format("\\x{:02x}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string event(std::string_view message, std::initializer_list<Field> fields) {
  std::string text(message);
  for (const auto& [name, value] : fields) {
    text += ' ';
    text += name;
    text += '=';
    if (needs_quotes(value)) {
      append_quoted(text, value);
    } else {
      text += value;
    }
  }
  return text;
}

}  // namespace kelvane_viewer_lib::log
