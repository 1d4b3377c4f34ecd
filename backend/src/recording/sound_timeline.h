#pragma once

#include <cstdint>

namespace kelvane_viewer_lib::recording {

// Where the sound goes on a recording's timeline. The sound keeps its own sample clock (what the
// encoder was given, silence included) and follows the arrival times only when the two part by
// more than kSoundTolerance: a gap in the sound is filled with silence, sound that runs ahead of
// its arrival (a burst after a stall) is dropped until the arrivals catch up. All values are
// samples at the recording's rate, counted from the file's first picture.
inline constexpr std::int64_t kSoundTolerance = 4800;  // 100 ms at 48 kHz

struct SoundPlacement {
  std::int64_t silence_before = 0;
  bool drop = false;
};

// For sound that arrived at `arrival` while the clock is at `clock`.
SoundPlacement place_sound(std::int64_t clock, std::int64_t arrival);

// The silence to add when a picture arrives at `arrival`: none while sound keeps coming; once the
// sound is more than twice the tolerance behind, enough to bring it to within the tolerance, so
// that a recording with no sound still has a sound track as long as its picture and the sound
// that comes later is placed at its arrival.
std::int64_t silence_for_picture(std::int64_t clock, std::int64_t arrival);

}  // namespace kelvane_viewer_lib::recording
