/*
 * Converts mouse, key and stream mode messages between typed values and fixed-size byte layouts,
 * without keeping state. Builders write the type byte and then the fields in order, little-endian
 * where they take two bytes, and check nothing. Readers test type and length through starts_as()
 * first, so the fixed offsets they read afterwards are known to exist.
 */
#include "protocol/input_messages.h"

#include "protocol/little_endian.h"

namespace kelvane_viewer_lib::protocol {
namespace {

constexpr std::uint8_t kKeyReleaseFlag = 0x01;
constexpr std::uint8_t kKeyExtendedFlag = 0x02;

// The length goes first, so an empty message is refused before message[0] is read.
bool starts_as(std::span<const std::uint8_t> message, MessageType type, std::size_t size) {
  return message.size() >= size && message[0] == type;
}

}  // namespace

Bytes build_mouse_event(const MouseEvent& event) {
  Bytes message{kMouseEvent};
  message.reserve(kMouseEventSize);
  append_le(message, event.x);
  append_le(message, event.y);
  message.push_back(static_cast<std::uint8_t>(event.button));
  message.push_back(static_cast<std::uint8_t>(event.action));
  // The delta is signed: -120 goes out as the bytes 88 FF.
  append_le(message, event.wheel_delta);
  return message;
}

Bytes build_key_event(const KeyEvent& event) {
  Bytes message{kKeyEvent};
  message.reserve(kKeyEventSize);
  append_le(message, event.virtual_key);
  append_le(message, event.scan_code);
  // Both flags share one byte, so releasing an extended key sends 3.
  message.push_back(static_cast<std::uint8_t>((event.release ? kKeyReleaseFlag : 0) |
                                              (event.extended ? kKeyExtendedFlag : 0)));
  return message;
}

Bytes build_stream_mode(StreamMode mode) { return Bytes{kStreamMode, static_cast<std::uint8_t>(mode)}; }

std::optional<MouseEvent> parse_mouse_event(std::span<const std::uint8_t> message) {
  if (!starts_as(message, kMouseEvent, kMouseEventSize)) return std::nullopt;
  const std::uint8_t button = message[5];
  const std::uint8_t action = message[6];
  // Both enums count up from 0 without gaps, so one upper bound each refuses unknown values before
  // the casts: button 4 passes, 5 does not.
  if (button > static_cast<std::uint8_t>(MouseButton::forward) ||
      action > static_cast<std::uint8_t>(MouseAction::wheel)) {
    return std::nullopt;
  }
  return MouseEvent{
      .x = *read_le<std::uint16_t>(message, 1),
      .y = *read_le<std::uint16_t>(message, 3),
      .button = static_cast<MouseButton>(button),
      .action = static_cast<MouseAction>(action),
      .wheel_delta = *read_le<std::int16_t>(message, 7),
  };
}

std::optional<KeyEvent> parse_key_event(std::span<const std::uint8_t> message) {
  if (!starts_as(message, kKeyEvent, kKeyEventSize)) return std::nullopt;
  const std::uint8_t flags = message[5];
  return KeyEvent{
      .virtual_key = *read_le<std::uint16_t>(message, 1),
      .scan_code = *read_le<std::uint16_t>(message, 3),
      .release = (flags & kKeyReleaseFlag) != 0,
      .extended = (flags & kKeyExtendedFlag) != 0,
  };
}

std::optional<StreamMode> parse_stream_mode(std::span<const std::uint8_t> message) {
  if (!starts_as(message, kStreamMode, kStreamModeSize)) return std::nullopt;
  // Tested before the cast, so a caller only ever gets a listed mode.
  if (message[1] > static_cast<std::uint8_t>(StreamMode::quality)) return std::nullopt;
  return static_cast<StreamMode>(message[1]);
}

}  // namespace kelvane_viewer_lib::protocol
