#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace kelvane_demo::agent::media {

// A key the viewer pressed and has not released: its virtual-key code and extended flag.
struct HeldKey {
  std::uint16_t virtual_key = 0;
  bool extended = false;

  bool operator==(const HeldKey&) const = default;
};

// What the agent has received from the viewer so far, as the picture shows it.
struct InputSnapshot {
  bool pointer_seen = false;
  int pointer_x = 0;  // pixels of the picture
  int pointer_y = 0;
  std::uint16_t raw_x = 0;  // as sent, 0..65535
  std::uint16_t raw_y = 0;
  std::array<bool, 5> buttons{};  // main, middle, secondary, back, forward
  int wheel_total = 0;
  int wheel_events = 0;
  std::vector<HeldKey> held_keys;  // in the order pressed
  std::string typed;                     // the latest typed characters
  bool quality_mode = false;
  std::string clipboard;  // the latest clipboard text from the viewer
  std::uint64_t events = 0;
  std::vector<std::pair<int, int>> clicks;  // the latest presses, oldest first
  std::chrono::steady_clock::time_point last_pointer_input{};
};

// The input log of a media session: written on the network thread, read by the painter.
class InputState {
 public:
  InputState(int width, int height) : width_(width), height_(height) {}

  enum class Effect { kNone, kPointer, kButtons, kModeChanged, kClipboard };
  // Applies one opened message (mouse, key, clipboard, stream mode); others are only counted.
  Effect apply(std::span<const std::uint8_t> message);
  InputSnapshot snapshot() const;
  // Pointer positions map onto a picture of this size from now on.
  void resize(int width, int height);

 private:
  int width_;
  int height_;
  mutable std::mutex mutex_;
  InputSnapshot state_;
};

// The Windows name of a virtual-key code without its "VK_" prefix ("A", "7", "SHIFT", "MENU",
// "NUMPAD5", "OEM_102", "F13"), or "0x.." for a code without one.
std::string key_name(std::uint16_t virtual_key);

// How the picture shows a held key: its name, with "(E)" when it came with the extended flag
// ("MENU(E)" is the right Alt, "RETURN(E)" the keypad's Enter).
std::string held_key_label(const HeldKey& key);

}  // namespace kelvane_demo::agent::media
