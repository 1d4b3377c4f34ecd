/*
 * Keeps the counters, the settings and the short history that a sound player reports. admit()
 * numbers and screens a message, then the player reports its fate through handed() or drop(), and
 * fill() copies the totals out.
 */
#include "sound/sound_ledger.h"

#include "sound/sound_log.h"

#include <algorithm>
#include <cmath>

namespace kelvane_viewer_lib::sound {

// The cast truncates to whole microseconds.
std::int64_t wall_us(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

std::optional<SoundLedger::Admitted> SoundLedger::admit(std::span<const std::uint8_t> message) {
  // Counted before any check, so a dropped message uses up its number too: if message 3 is
  // dropped, the next one is 4.
  const std::uint64_t number = ++received_;
  auto audio = playable_audio(message);
  // Checked before muting, so a bad message counts as invalid even while muted.
  if (!audio) {
    drop(Drop::invalid);
    return std::nullopt;
  }
  if (muted_) {
    drop(Drop::muted);
    return std::nullopt;
  }
  return Admitted{number, *audio};
}

void SoundLedger::drop(Drop why, std::uint64_t count) {
  switch (why) {
    case Drop::muted: dropped_muted_ += count; break;
    case Drop::catch_up: dropped_catch_up_ += count; break;
    case Drop::invalid: dropped_invalid_ += count; break;
    case Drop::unavailable: dropped_unavailable_ += count; break;
  }
}

void SoundLedger::handed(std::uint64_t number, std::int64_t received_wall_us) {
  ++played_;
  // At 64 entries the oldest leaves first, so the list stays at 64.
  if (recent_.size() == kRecentKept) recent_.pop_front();
  recent_.push_back({.number = number,
                     .handed_wall_us = wall_us(std::chrono::system_clock::now()),
                     .received_wall_us = received_wall_us});
}

void SoundLedger::set_volume(double volume) {
  // std::clamp would let a NaN through into the gain.
  if (std::isnan(volume)) return;
  volume_ = std::clamp(volume, 0.0, 1.0);
}

// Leaves the connection, queue and format fields to the player.
void SoundLedger::fill(SoundFigures& figures) const {
  figures.muted = muted_;
  figures.volume = volume_;
  figures.received = received_;
  figures.played = played_;
  figures.dropped_muted = dropped_muted_;
  figures.dropped_catch_up = dropped_catch_up_;
  figures.dropped_invalid = dropped_invalid_;
  figures.dropped_unavailable = dropped_unavailable_;
  figures.underflows = underflows_;
  figures.recent.assign(recent_.begin(), recent_.end());
}

void UnavailableLog::note(const std::string& reason) {
  // insert() reports true only for a reason not yet in the set.
  if (logged_.insert(reason).second) logger().warn("Sound: none ({})", reason);
}

}  // namespace kelvane_viewer_lib::sound
