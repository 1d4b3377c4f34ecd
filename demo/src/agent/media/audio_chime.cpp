/*
 * Synthesises an endless chime as a pure function of the sample position, which carries over
 * between calls so consecutive blocks join without a click.
 */
#include "agent/media/audio_chime.h"

#include <cmath>
#include <numbers>

namespace kelvane_demo::agent::media {

namespace {

constexpr double kPeriodSeconds = 2.0;
constexpr double kSecondNoteAt = 0.5;
constexpr double kFirstHz = 659.25;   // E5
constexpr double kSecondHz = 523.25;  // C5
constexpr double kLevel = 0.2;

double note(double hz, double since_start) {
  if (since_start < 0) return 0;
  // Decays by exp(-3t), to about 0.22 after half a second; the 5 ms linear rise avoids a click at
  // the start.
  const double envelope = std::exp(-since_start * 3.0) * std::min(1.0, since_start * 200.0);
  return kLevel * envelope * std::sin(2 * std::numbers::pi * hz * since_start);
}

}  // namespace

std::vector<float> AudioChime::next(std::size_t frames) {
  std::vector<float> samples(frames * kChannels);
  for (std::size_t i = 0; i < frames; ++i, ++position_) {
    const double t = static_cast<double>(position_) / kSampleRate;
    const double in_period = std::fmod(t, kPeriodSeconds);
    const double first = note(kFirstHz, in_period);
    // Negative during the first half second, where note returns silence.
    const double second = note(kSecondHz, in_period - kSecondNoteAt);
    samples[i * 2] = static_cast<float>(first * 0.8 + second * 0.4);
    samples[i * 2 + 1] = static_cast<float>(first * 0.4 + second * 0.8);
  }
  return samples;
}

}  // namespace kelvane_demo::agent::media
