/*
 * Gives the sound code one shared logger to write to.
 */
#pragma once

#include <spdlog/logger.h>

namespace kelvane_viewer_lib::sound {

spdlog::logger& logger();

}  // namespace kelvane_viewer_lib::sound
