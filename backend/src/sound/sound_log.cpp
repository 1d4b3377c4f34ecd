/*
 * Looks the sound log target up on the first call and keeps the reference.
 */
#include "sound/sound_log.h"

#include "log/log.h"

namespace kelvane_viewer_lib::sound {

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::sound");
  return instance;
}

}  // namespace kelvane_viewer_lib::sound
