/*
 * Compares the sound's clock with an arrival, both in samples, and keeps no state between calls.
 */
#include "recording/sound_timeline.h"

namespace kelvane_viewer_lib::recording {

SoundPlacement place_sound(std::int64_t clock, std::int64_t arrival) {
  if (arrival - clock > kSoundTolerance) return {.silence_before = arrival - clock, .drop = false};
  if (clock - arrival > kSoundTolerance) return {.silence_before = 0, .drop = true};
  return {};
}

std::int64_t silence_for_picture(std::int64_t clock, std::int64_t arrival) {
  if (arrival - clock <= 2 * kSoundTolerance) return 0;
  // With clock 0 and arrival 12000 this gives 7200, leaving the sound 4800 behind.
  return arrival - kSoundTolerance - clock;
}

}  // namespace kelvane_viewer_lib::recording
