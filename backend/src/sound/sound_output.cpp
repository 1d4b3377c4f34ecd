/*
 * Picks the player: PulseAudio when its library loads and the player can be built, otherwise a
 * silent one that carries the reason.
 */
#include "sound/sound_output.h"

#include "sound/pulse_library.h"
#include "sound/pulse_output.h"
#include "sound/silent_output.h"

#include <exception>

namespace kelvane_viewer_lib::sound {

std::unique_ptr<SoundOutput> make_pulse_output(std::string application_name, std::string server) {
  std::string why;
  const PulseLibrary* pulse = load_pulse(&why);
  if (pulse == nullptr) return std::make_unique<SilentOutput>(why);
  // A throwing constructor becomes a silent player, so callers get a non-null one.
  try {
    return std::make_unique<PulseOutput>(*pulse, std::move(application_name), std::move(server));
  } catch (const std::exception& error) {
    return std::make_unique<SilentOutput>(error.what());
  }
}

}  // namespace kelvane_viewer_lib::sound
