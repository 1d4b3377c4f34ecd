/*
 * Opens PulseAudio's client library at run time and fills a table of its functions, once per
 * process. The result, success or failure, is kept, and load_pulse() hands out either the table or
 * the reason.
 */
#include "sound/pulse_library.h"

#include "runtime/shared_library.h"

namespace kelvane_viewer_lib::sound {
namespace {

struct Loaded {
  PulseLibrary library{};
  std::string why;  // empty when loaded
};

Loaded load() {
  Loaded loaded;
  // Failures are reported through loaded.why, which is how load_pulse() later tells a usable table
  // from an incomplete one.
  runtime::LibraryResolver resolver("PulseAudio", loaded.why);
  PulseLibrary& p = loaded.library;
  void* pulse = resolver.open(kPulseLibraryFile);
// The one name serves as both symbol and member. A function added to PulseLibrary needs a line
// here too, or its pointer stays null.
#define KV_RESOLVE(name) resolver.resolve(pulse, #name, p.name)
  KV_RESOLVE(pa_threaded_mainloop_new);
  KV_RESOLVE(pa_threaded_mainloop_free);
  KV_RESOLVE(pa_threaded_mainloop_start);
  KV_RESOLVE(pa_threaded_mainloop_stop);
  KV_RESOLVE(pa_threaded_mainloop_lock);
  KV_RESOLVE(pa_threaded_mainloop_unlock);
  KV_RESOLVE(pa_threaded_mainloop_get_api);
  KV_RESOLVE(pa_threaded_mainloop_set_name);
  KV_RESOLVE(pa_context_new);
  KV_RESOLVE(pa_context_unref);
  KV_RESOLVE(pa_context_connect);
  KV_RESOLVE(pa_context_disconnect);
  KV_RESOLVE(pa_context_get_state);
  KV_RESOLVE(pa_context_errno);
  KV_RESOLVE(pa_context_set_state_callback);
  KV_RESOLVE(pa_context_get_server_info);
  KV_RESOLVE(pa_operation_unref);
  KV_RESOLVE(pa_stream_new);
  KV_RESOLVE(pa_stream_unref);
  KV_RESOLVE(pa_stream_connect_playback);
  KV_RESOLVE(pa_stream_disconnect);
  KV_RESOLVE(pa_stream_get_state);
  KV_RESOLVE(pa_stream_set_state_callback);
  KV_RESOLVE(pa_stream_set_underflow_callback);
  KV_RESOLVE(pa_stream_begin_write);
  KV_RESOLVE(pa_stream_cancel_write);
  KV_RESOLVE(pa_stream_write);
  KV_RESOLVE(pa_stream_flush);
  KV_RESOLVE(pa_stream_get_latency);
  KV_RESOLVE(pa_stream_get_buffer_attr);
  KV_RESOLVE(pa_channel_map_init_extend);
  KV_RESOLVE(pa_strerror);
#undef KV_RESOLVE
  return loaded;
}

const Loaded& loaded() {
  // Initialising a local static is thread-safe, and a failed load is not tried again.
  static const Loaded once = load();
  return once;
}

}  // namespace

const PulseLibrary* load_pulse(std::string* why) {
  const Loaded& result = loaded();
  if (!result.why.empty()) {
    // The caller's string is left untouched on success.
    if (why != nullptr) *why = result.why;
    return nullptr;
  }
  return &result.library;
}

}  // namespace kelvane_viewer_lib::sound
