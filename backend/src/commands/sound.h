#pragma once

#include "commands/outcome.h"
#include "sound/sound_output.h"

#include <boost/asio/awaitable.hpp>

namespace kelvane_viewer_lib::commands::sound {

inline constexpr const char* kNoWindowSound = "No sound in this window";
inline constexpr const char* kVolumeRange = "volume must be a number from 0 to 1";

// set_sound: true; the page's mute and volume for the sound the window plays. Refused on the page
// path, where the page plays the sound itself.
boost::asio::awaitable<Outcome> set_sound(bool muted, double volume);

// get_sound_state: null on the page path, else whether the window can play sound (and why not)
// with its figures.
boost::asio::awaitable<Outcome> get_sound_state();

// For the stream reader: the window's sound output when the window plays the sound itself (made
// the first time it is asked for), else none and the page plays it.
kelvane_viewer_lib::sound::SoundOutput* sound_route();

// A session ended: what is queued is not played.
void session_ended();

// Tests put their own output in place of the system's sound server; nullptr restores the default.
void replace_sound_output(std::unique_ptr<kelvane_viewer_lib::sound::SoundOutput> output);

}  // namespace kelvane_viewer_lib::commands::sound
