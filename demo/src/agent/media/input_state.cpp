/*
 * Folds incoming input messages into one running state that the scene can display. apply tries the
 * parsers in turn, updates the state and returns an Effect telling the caller what kind of change
 * occurred. snapshot hands out a copy. One mutex guards the state and the picture size, so
 * messages can arrive on one thread while another takes snapshots.
 */
#include "agent/media/input_state.h"

#include "protocol/input_messages.h"

#include <algorithm>
#include <cstdio>

namespace kelvane_demo::agent::media {

namespace protocol = kelvane_viewer_lib::protocol;

namespace {

constexpr std::size_t kTypedLength = 40;
constexpr std::size_t kClicksKept = 8;

bool shift_held(const std::vector<HeldKey>& keys) {
  return std::any_of(keys.begin(), keys.end(), [](const HeldKey& k) {
    // The generic, left and right Shift codes of the Windows virtual-key table.
    return k.virtual_key == 0x10 || k.virtual_key == 0xA0 || k.virtual_key == 0xA1;
  });
}

// The character a key press types, or 0.
char typed_char(std::uint16_t vk, bool shift) {
  // Letter codes equal the ASCII capitals, so 0x41 gives 'A' with Shift and 'a' without. Shift
  // affects letters alone here; digits and punctuation come out unshifted.
  if (vk >= 'A' && vk <= 'Z') return shift ? static_cast<char>(vk) : static_cast<char>(vk - 'A' + 'a');
  if (vk >= '0' && vk <= '9') return static_cast<char>(vk);
  if (vk >= 0x60 && vk <= 0x69) return static_cast<char>('0' + vk - 0x60);  // numeric keypad
  switch (vk) {
    case 0x20: return ' ';
    case 0x6A: return '*';
    case 0x6B: return '+';
    case 0x6D: return '-';
    case 0x6E: return '.';
    case 0x6F: return '/';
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
  if (vk >= 0x60 && vk <= 0x69) return "NUMPAD" + std::to_string(vk - 0x60);
  // Function keys are consecutive: 0x70 becomes F1 and 0x87 becomes F24.
  if (vk >= 0x70 && vk <= 0x87) return "F" + std::to_string(vk - 0x70 + 1);
  switch (vk) {
    case 0x01: return "LBUTTON";
    case 0x02: return "RBUTTON";
    case 0x04: return "MBUTTON";
    case 0x08: return "BACK";
    case 0x09: return "TAB";
    case 0x0C: return "CLEAR";
    case 0x0D: return "RETURN";
    case 0x10: return "SHIFT";
    case 0x11: return "CONTROL";
    case 0x12: return "MENU";
    case 0x13: return "PAUSE";
    case 0x14: return "CAPITAL";
    case 0x15: return "KANA";
    case 0x19: return "KANJI";
    case 0x1B: return "ESCAPE";
    case 0x1C: return "CONVERT";
    case 0x1D: return "NONCONVERT";
    case 0x20: return "SPACE";
    case 0x21: return "PRIOR";
    case 0x22: return "NEXT";
    case 0x23: return "END";
    case 0x24: return "HOME";
    case 0x25: return "LEFT";
    case 0x26: return "UP";
    case 0x27: return "RIGHT";
    case 0x28: return "DOWN";
    case 0x2C: return "SNAPSHOT";
    case 0x2D: return "INSERT";
    case 0x2E: return "DELETE";
    case 0x2F: return "HELP";
    case 0x5B: return "LWIN";
    case 0x5C: return "RWIN";
    case 0x5D: return "APPS";
    case 0x5F: return "SLEEP";
    case 0x6A: return "MULTIPLY";
    case 0x6B: return "ADD";
    case 0x6C: return "SEPARATOR";
    case 0x6D: return "SUBTRACT";
    case 0x6E: return "DECIMAL";
    case 0x6F: return "DIVIDE";
    case 0x90: return "NUMLOCK";
    case 0x91: return "SCROLL";
    case 0xA0: return "LSHIFT";
    case 0xA1: return "RSHIFT";
    case 0xA2: return "LCONTROL";
    case 0xA3: return "RCONTROL";
    case 0xA4: return "LMENU";
    case 0xA5: return "RMENU";
    case 0xA6: return "BROWSER_BACK";
    case 0xA7: return "BROWSER_FORWARD";
    case 0xA8: return "BROWSER_REFRESH";
    case 0xA9: return "BROWSER_STOP";
    case 0xAA: return "BROWSER_SEARCH";
    case 0xAB: return "BROWSER_FAVORITES";
    case 0xAC: return "BROWSER_HOME";
    case 0xAD: return "VOLUME_MUTE";
    case 0xAE: return "VOLUME_DOWN";
    case 0xAF: return "VOLUME_UP";
    case 0xB0: return "MEDIA_NEXT_TRACK";
    case 0xB1: return "MEDIA_PREV_TRACK";
    case 0xB2: return "MEDIA_STOP";
    case 0xB3: return "MEDIA_PLAY_PAUSE";
    case 0xB4: return "LAUNCH_MAIL";
    case 0xB5: return "LAUNCH_MEDIA_SELECT";
    case 0xB6: return "LAUNCH_APP1";
    case 0xB7: return "LAUNCH_APP2";
    case 0xBA: return "OEM_1";
    case 0xBB: return "OEM_PLUS";
    case 0xBC: return "OEM_COMMA";
    case 0xBD: return "OEM_MINUS";
    case 0xBE: return "OEM_PERIOD";
    case 0xBF: return "OEM_2";
    case 0xC0: return "OEM_3";
    case 0xDB: return "OEM_4";
    case 0xDC: return "OEM_5";
    case 0xDD: return "OEM_6";
    case 0xDE: return "OEM_7";
    case 0xDF: return "OEM_8";
    case 0xE2: return "OEM_102";
    default: break;
  }
  // Codes without a name are shown in hexadecimal, so an unlisted key remains visible in the
  // panel.
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", vk);
  return text;
}

std::string held_key_label(const HeldKey& key) { return key_name(key.virtual_key) + (key.extended ? "(E)" : ""); }

void InputState::resize(int width, int height) {
  std::lock_guard lock(mutex_);
  // Affects later mouse messages; pointer and click positions already stored are not rescaled.
  width_ = width;
  height_ = height;
}

InputState::Effect InputState::apply(std::span<const std::uint8_t> message) {
  std::lock_guard lock(mutex_);
  // Counted before parsing, so a message that no parser accepts still raises the total.
  ++state_.events;
  if (auto mouse = protocol::parse_mouse_event(message)) {
    state_.raw_x = mouse->x;
    state_.raw_y = mouse->y;
    // Scales 0..65535 onto 0..width-1, so the largest value lands on the last column and not one
    // past it. At width 1280, 32768 becomes 32768 * 1279 / 65535 = 639.
    state_.pointer_x = static_cast<int>(static_cast<long>(mouse->x) * (width_ - 1) / 65535);
    state_.pointer_y = static_cast<int>(static_cast<long>(mouse->y) * (height_ - 1) / 65535);
    state_.pointer_seen = true;
    state_.last_pointer_input = std::chrono::steady_clock::now();
    const auto button = static_cast<std::size_t>(mouse->button);
    // The position was updated above for every action, so a press is recorded where it happened
    // even if no move came before it.
    switch (mouse->action) {
      case protocol::MouseAction::move:
        return Effect::kPointer;
      case protocol::MouseAction::press:
        state_.buttons[button] = true;
        state_.clicks.emplace_back(state_.pointer_x, state_.pointer_y);
        // Drops the oldest click once a ninth arrives.
        if (state_.clicks.size() > kClicksKept) state_.clicks.erase(state_.clicks.begin());
        return Effect::kButtons;
      case protocol::MouseAction::release:
        state_.buttons[button] = false;
        return Effect::kButtons;
      case protocol::MouseAction::wheel:
        // The delta is signed, so scrolling back reduces the total while the event count still
        // rises.
        state_.wheel_total += mouse->wheel_delta;
        ++state_.wheel_events;
        return Effect::kPointer;
    }
  }
  if (auto key = protocol::parse_key_event(message)) {
    auto& held = state_.held_keys;
    const HeldKey pressed{key->virtual_key, key->extended};
    // A release lets go of the key it names; the left and right Alt (or the two Enters) share a
    // code and only the extended flag tells them apart.
    auto found = std::find(held.begin(), held.end(), pressed);
    if (key->release) {
      if (found == held.end()) {
        // With no exact match, any held key with the same code is let go, so a release whose
        // extended flag differs from its press does not leave the key stuck. A release of a key
        // that is not held changes nothing.
        found = std::find_if(held.begin(), held.end(), [&](const HeldKey& k) { return k.virtual_key == key->virtual_key; });
      }
      if (found != held.end()) held.erase(found);
      return Effect::kNone;
    }
    // Backspace removes the last character and Enter clears the line; neither adds a character of
    // its own.
    if (key->virtual_key == 0x08) {
      if (!state_.typed.empty()) state_.typed.pop_back();
    } else if (key->virtual_key == 0x0D) {
      // Text is updated before the new key joins the held list, so Shift counts if it was pressed
      // earlier. Auto-repeat passes through here as well and types the character again.
      state_.typed.clear();
    } else if (char c = typed_char(key->virtual_key, shift_held(held))) {
      state_.typed.push_back(c);
      // Trims from the front, keeping the latest 40 characters.
      if (state_.typed.size() > kTypedLength) state_.typed.erase(0, state_.typed.size() - kTypedLength);
    }
    if (found == held.end()) held.push_back(pressed);  // auto-repeat presses it again
    return Effect::kNone;
  }
  if (auto mode = protocol::parse_stream_mode(message)) {
    const bool quality = *mode == protocol::StreamMode::quality;
    // Compared before the stored mode is overwritten; repeating the current mode yields kNone, so
    // the caller can act on real changes alone.
    const bool changed = quality != state_.quality_mode;
    state_.quality_mode = quality;
    return changed ? Effect::kModeChanged : Effect::kNone;
  }
  if (auto text = protocol::parse_clipboard(message)) {
    // Each clipboard message replaces the previous text whole.
    state_.clipboard = *text;
    return Effect::kClipboard;
  }
  return Effect::kNone;
}

InputSnapshot InputState::snapshot() const {
  std::lock_guard lock(mutex_);
  // The copy is made while the lock is held, so the caller gets a consistent state and can draw
  // from it without blocking apply.
  return state_;
}

}  // namespace kelvane_demo::agent::media
