/*
 * Stands in where sound cannot be played: messages pass through the ledger and are dropped, and
 * the figures carry the reason. A mutex guards the ledger.
 */
#include "sound/silent_output.h"

namespace kelvane_viewer_lib::sound {

SilentOutput::SilentOutput(std::string reason) : reason_(std::move(reason)) {
  // A temporary log is enough, as the reason is noted once and never changes.
  UnavailableLog().note(reason_);
}

void SilentOutput::play(std::span<const std::uint8_t> message,
                        std::chrono::system_clock::time_point) {
  std::lock_guard lock(mutex_);
  if (ledger_.admit(message)) ledger_.drop(SoundLedger::Drop::unavailable);
}

void SilentOutput::set_muted(bool muted) {
  std::lock_guard lock(mutex_);
  ledger_.set_muted(muted);
}

void SilentOutput::set_volume(double volume) {
  std::lock_guard lock(mutex_);
  ledger_.set_volume(volume);
}

SoundFigures SilentOutput::figures() const {
  std::lock_guard lock(mutex_);
  SoundFigures figures;
  ledger_.fill(figures);
  figures.unavailable_reason = reason_;
  return figures;
}

}  // namespace kelvane_viewer_lib::sound
