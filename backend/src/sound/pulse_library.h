#pragma once

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <string>

namespace kelvane_viewer_lib::sound {

// The part of PulseAudio's client library the player uses, loaded the first time a player is made.
// Linked directly, libpulse and what it links (D-Bus, X11, libsndfile and its codecs) would be
// mapped by every viewer, also the ones that never play sound.
struct PulseLibrary {
  decltype(&::pa_threaded_mainloop_new) pa_threaded_mainloop_new;
  decltype(&::pa_threaded_mainloop_free) pa_threaded_mainloop_free;
  decltype(&::pa_threaded_mainloop_start) pa_threaded_mainloop_start;
  decltype(&::pa_threaded_mainloop_stop) pa_threaded_mainloop_stop;
  decltype(&::pa_threaded_mainloop_lock) pa_threaded_mainloop_lock;
  decltype(&::pa_threaded_mainloop_unlock) pa_threaded_mainloop_unlock;
  decltype(&::pa_threaded_mainloop_get_api) pa_threaded_mainloop_get_api;
  decltype(&::pa_threaded_mainloop_set_name) pa_threaded_mainloop_set_name;
  decltype(&::pa_context_new) pa_context_new;
  decltype(&::pa_context_unref) pa_context_unref;
  decltype(&::pa_context_connect) pa_context_connect;
  decltype(&::pa_context_disconnect) pa_context_disconnect;
  decltype(&::pa_context_get_state) pa_context_get_state;
  decltype(&::pa_context_errno) pa_context_errno;
  decltype(&::pa_context_set_state_callback) pa_context_set_state_callback;
  decltype(&::pa_context_get_server_info) pa_context_get_server_info;
  decltype(&::pa_operation_unref) pa_operation_unref;
  decltype(&::pa_stream_new) pa_stream_new;
  decltype(&::pa_stream_unref) pa_stream_unref;
  decltype(&::pa_stream_connect_playback) pa_stream_connect_playback;
  decltype(&::pa_stream_disconnect) pa_stream_disconnect;
  decltype(&::pa_stream_get_state) pa_stream_get_state;
  decltype(&::pa_stream_set_state_callback) pa_stream_set_state_callback;
  decltype(&::pa_stream_set_underflow_callback) pa_stream_set_underflow_callback;
  decltype(&::pa_stream_begin_write) pa_stream_begin_write;
  decltype(&::pa_stream_cancel_write) pa_stream_cancel_write;
  decltype(&::pa_stream_write) pa_stream_write;
  decltype(&::pa_stream_flush) pa_stream_flush;
  decltype(&::pa_stream_get_latency) pa_stream_get_latency;
  decltype(&::pa_stream_get_buffer_attr) pa_stream_get_buffer_attr;
  decltype(&::pa_channel_map_init_extend) pa_channel_map_init_extend;
  decltype(&::pa_strerror) pa_strerror;
};

// PulseAudio, loaded once per process (later calls answer at once, from any thread); nullptr when
// the library or one of its functions is missing, with the reason in `why`.
const PulseLibrary* load_pulse(std::string* why = nullptr);

// The file name load_pulse opens.
inline constexpr const char* kPulseLibraryFile = "libpulse.so.0";

}  // namespace kelvane_viewer_lib::sound
