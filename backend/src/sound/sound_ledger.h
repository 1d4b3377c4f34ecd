#pragma once

#include "sound/audio_message.h"
#include "sound/sound_output.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace kelvane_viewer_lib::sound {

// Microseconds since the epoch.
std::int64_t wall_us(std::chrono::system_clock::time_point time);

// What a player is set to and counts, for its figures. Not locked: its player guards it.
class SoundLedger {
 public:
  enum class Drop { muted, catch_up, invalid, unavailable };

  // Counts a message given to play(), and drops it when it cannot be played or sound is muted;
  // its number and what can be played of it otherwise.
  struct Admitted {
    std::uint64_t number;
    PlayableAudio audio;
  };
  std::optional<Admitted> admit(std::span<const std::uint8_t> message);

  void drop(Drop why, std::uint64_t count = 1);
  void handed(std::uint64_t number, std::int64_t received_wall_us);
  void underflow() { ++underflows_; }

  bool muted() const { return muted_; }
  void set_muted(bool muted) { muted_ = muted; }
  float gain() const { return static_cast<float>(volume_); }
  void set_volume(double volume);

  // The settings, the counters and the recent list.
  void fill(SoundFigures& figures) const;

 private:
  static constexpr std::size_t kRecentKept = 64;

  bool muted_ = false;
  double volume_ = 1.0;
  std::uint64_t received_ = 0;
  std::uint64_t played_ = 0;
  std::uint64_t dropped_muted_ = 0;
  std::uint64_t dropped_catch_up_ = 0;
  std::uint64_t dropped_invalid_ = 0;
  std::uint64_t dropped_unavailable_ = 0;
  std::uint64_t underflows_ = 0;
  std::deque<HandedAudio> recent_;
};

// Logs "Sound: none (<reason>)" the first time a player meets a reason.
class UnavailableLog {
 public:
  void note(const std::string& reason);

 private:
  std::set<std::string> logged_;
};

}  // namespace kelvane_viewer_lib::sound
