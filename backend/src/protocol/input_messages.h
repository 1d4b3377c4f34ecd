#pragma once

#include "protocol/messages.h"

#include <cstdint>
#include <optional>
#include <span>

namespace kelvane_viewer_lib::protocol {

// What the viewer sends to the agent (always inside an envelope): mouse and keyboard input and
// the encoder mode. The page builds these bytes itself; the builders and readers here serve the
// demo agent and the tests.

enum class MouseButton : std::uint8_t { main = 0, middle = 1, secondary = 2, back = 3, forward = 4 };
enum class MouseAction : std::uint8_t { move = 0, press = 1, release = 2, wheel = 3 };

// 0x04, 9 bytes.
struct MouseEvent {
  std::uint16_t x = 0;  // 0 at the left edge of the remote picture .. 65535 at the right edge
  std::uint16_t y = 0;  // 0 at the top edge .. 65535 at the bottom edge
  MouseButton button = MouseButton::main;  // main for move and wheel
  MouseAction action = MouseAction::move;
  std::int16_t wheel_delta = 0;  // +120 away from the user, -120 towards; 0 unless wheel

  bool operator==(const MouseEvent&) const = default;
};
inline constexpr std::size_t kMouseEventSize = 9;

// 0x05, 6 bytes.
struct KeyEvent {
  std::uint16_t virtual_key = 0;  // Windows virtual-key code
  std::uint16_t scan_code = 0;    // the viewer always sends 0
  bool release = false;           // flags bit 0
  bool extended = false;          // flags bit 1

  bool operator==(const KeyEvent&) const = default;
};
inline constexpr std::size_t kKeyEventSize = 6;

// 0x10, 2 bytes.
enum class StreamMode : std::uint8_t { low_latency = 0, quality = 1 };
inline constexpr std::size_t kStreamModeSize = 2;

Bytes build_mouse_event(const MouseEvent& event);
Bytes build_key_event(const KeyEvent& event);
Bytes build_stream_mode(StreamMode mode);

// Each reader yields nothing for another type byte, a message shorter than its layout, or a
// button, action or mode value outside its list. Bytes after the layout are ignored, as are the
// key flags' reserved bits.
std::optional<MouseEvent> parse_mouse_event(std::span<const std::uint8_t> message);
std::optional<KeyEvent> parse_key_event(std::span<const std::uint8_t> message);
std::optional<StreamMode> parse_stream_mode(std::span<const std::uint8_t> message);

}  // namespace kelvane_viewer_lib::protocol
