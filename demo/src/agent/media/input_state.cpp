#include "agent/media/input_state.h"

#include "protocol/input_messages.h"

#include <algorithm>
#include <cstdio>

namespace kelvane_demo::agent::media {

namespace protocol = kelvane_viewer_lib::protocol;

namespace {

constexpr std::size_t kTypedLength = 40;
constexpr std::size_t kClicksKept = 8;

bool shift_held(const std::vector<std::uint16_t>& keys) {
  return std::any_of(keys.begin(), keys.end(),
                     [](std::uint16_t k) { return k == 0x10 || k == 0xA0 || k == 0xA1; });
}

// The character a key press types, or 0.
char typed_char(std::uint16_t vk, bool shift) {
  if (vk >= 'A' && vk <= 'Z') return shift ? static_cast<char>(vk) : static_cast<char>(vk - 'A' + 'a');
  if (vk >= '0' && vk <= '9') return static_cast<char>(vk);
  if (vk >= 0x60 && vk <= 0x69) return static_cast<char>('0' + vk - 0x60);  // numeric keypad
  switch (vk) {
    case 0x20: return ' ';
    case 0xBA: return ';';
    case 0xBB: return '=';
    case 0xBC: return ',';
    case 0xBD: return '-';
    case 0xBE: return '.';
    case 0xBF: return '/';
    default: return 0;
  }
}

}  // namespace

std::string key_name(std::uint16_t vk) {
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return std::string(1, static_cast<char>(vk));
  if (vk >= 0x70 && vk <= 0x87) return "F" + std::to_string(vk - 0x70 + 1);
  switch (vk) {
    case 0x08: return "BKSP";
    case 0x09: return "TAB";
    case 0x0D: return "ENTER";
    case 0x10: case 0xA0: case 0xA1: return "SHIFT";
    case 0x11: case 0xA2: case 0xA3: return "CTRL";
    case 0x12: case 0xA4: case 0xA5: return "ALT";
    case 0x14: return "CAPS";
    case 0x1B: return "ESC";
    case 0x20: return "SPACE";
    case 0x21: return "PGUP";
    case 0x22: return "PGDN";
    case 0x23: return "END";
    case 0x24: return "HOME";
    case 0x25: return "LEFT";
    case 0x26: return "UP";
    case 0x27: return "RIGHT";
    case 0x28: return "DOWN";
    case 0x2D: return "INS";
    case 0x2E: return "DEL";
    case 0x5B: case 0x5C: return "META";
    default: break;
  }
  char text[16];
  std::snprintf(text, sizeof text, "VK 0x%02X", vk);
  return text;
}

void InputState::resize(int width, int height) {
  std::lock_guard lock(mutex_);
  width_ = width;
  height_ = height;
}

InputState::Effect InputState::apply(std::span<const std::uint8_t> message) {
  std::lock_guard lock(mutex_);
  ++state_.events;
  if (auto mouse = protocol::parse_mouse_event(message)) {
    state_.raw_x = mouse->x;
    state_.raw_y = mouse->y;
    state_.pointer_x = static_cast<int>(static_cast<long>(mouse->x) * (width_ - 1) / 65535);
    state_.pointer_y = static_cast<int>(static_cast<long>(mouse->y) * (height_ - 1) / 65535);
    state_.pointer_seen = true;
    state_.last_pointer_input = std::chrono::steady_clock::now();
    const auto button = static_cast<std::size_t>(mouse->button);
    switch (mouse->action) {
      case protocol::MouseAction::move:
        return Effect::kPointer;
      case protocol::MouseAction::press:
        state_.buttons[button] = true;
        state_.clicks.emplace_back(state_.pointer_x, state_.pointer_y);
        if (state_.clicks.size() > kClicksKept) state_.clicks.erase(state_.clicks.begin());
        return Effect::kButtons;
      case protocol::MouseAction::release:
        state_.buttons[button] = false;
        return Effect::kButtons;
      case protocol::MouseAction::wheel:
        state_.wheel_total += mouse->wheel_delta;
        ++state_.wheel_events;
        return Effect::kPointer;
    }
  }
  if (auto key = protocol::parse_key_event(message)) {
    auto& held = state_.held_keys;
    auto found = std::find(held.begin(), held.end(), key->virtual_key);
    if (key->release) {
      if (found != held.end()) held.erase(found);
      return Effect::kNone;
    }
    if (key->virtual_key == 0x08) {
      if (!state_.typed.empty()) state_.typed.pop_back();
    } else if (key->virtual_key == 0x0D) {
      state_.typed.clear();
    } else if (char c = typed_char(key->virtual_key, shift_held(held))) {
      state_.typed.push_back(c);
      if (state_.typed.size() > kTypedLength) state_.typed.erase(0, state_.typed.size() - kTypedLength);
    }
    if (found == held.end()) held.push_back(key->virtual_key);  // auto-repeat presses it again
    return Effect::kNone;
  }
  if (auto mode = protocol::parse_stream_mode(message)) {
    const bool quality = *mode == protocol::StreamMode::quality;
    const bool changed = quality != state_.quality_mode;
    state_.quality_mode = quality;
    return changed ? Effect::kModeChanged : Effect::kNone;
  }
  if (auto text = protocol::parse_clipboard(message)) {
    state_.clipboard = *text;
    return Effect::kClipboard;
  }
  return Effect::kNone;
}

InputSnapshot InputState::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace kelvane_demo::agent::media
