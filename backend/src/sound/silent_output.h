#pragma once

#include "sound/sound_ledger.h"
#include "sound/sound_output.h"

#include <mutex>
#include <string>

namespace kelvane_viewer_lib::sound {

// A player that cannot play at all (no sound library): counts every message as dropped and says
// why.
class SilentOutput final : public SoundOutput {
 public:
  explicit SilentOutput(std::string reason);

  void play(std::span<const std::uint8_t> message,
            std::chrono::system_clock::time_point received) override;
  void set_muted(bool muted) override;
  void set_volume(double volume) override;
  void session_ended() override {}
  SoundFigures figures() const override;

 private:
  const std::string reason_;
  mutable std::mutex mutex_;
  SoundLedger ledger_;
};

}  // namespace kelvane_viewer_lib::sound
