#pragma once

#include "sound/audio_message.h"
#include "sound/catch_up.h"
#include "sound/pulse_library.h"
#include "sound/sound_ledger.h"
#include "sound/sound_output.h"

#include <deque>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::sound {

// Plays through a PulseAudio server, from a threaded mainloop of its own. play() and the setters
// take the mainloop's lock for a few copies and never wait for the server: what it answers
// arrives in the callbacks, on the mainloop's thread.
//
// One playback stream in the format of the messages (32-bit float, their rate and channels; the
// server converts to its device), replaced when the format changes. Messages that arrive before
// the server or the stream is ready are held, up to the target lead, and written once it is.
//
// The volume is a gain applied while the samples are copied to the server, not the stream's
// volume: with the server's flat volumes (a common setting) a stream's volume moves the device's
// own volume, and the user's per-application volume in the system's mixer stays theirs.
class PulseOutput final : public SoundOutput {
 public:
  // Throws std::runtime_error when the mainloop's thread cannot be started.
  PulseOutput(const PulseLibrary& pulse, std::string application_name, std::string server);
  ~PulseOutput() override;
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  void play(std::span<const std::uint8_t> message,
            std::chrono::system_clock::time_point received) override;
  void set_muted(bool muted) override;
  void set_volume(double volume) override;
  void session_ended() override;
  SoundFigures figures() const override;

 private:
  enum class Connection { connecting, ready, unavailable };

  // A message that came before the server or the stream was ready.
  struct Held {
    AudioFormat format;
    std::vector<std::uint8_t> samples;
    std::uint64_t number;
    std::int64_t received_wall_us;
  };

  class Lock;

  void connect();
  void disconnect();
  void open_stream(AudioFormat format);
  void close_stream();
  bool stream_ready() const;
  void hold(const PlayableAudio& audio, std::uint64_t number, std::int64_t received_wall_us);
  void drop_held(SoundLedger::Drop why);
  void write_held();
  void write_or_drop(std::span<const std::uint8_t> samples, std::uint64_t number,
                     std::int64_t received_wall_us);
  bool write(std::span<const std::uint8_t> samples);
  void flush();
  std::chrono::microseconds queued() const;
  void become_available();
  void become_unavailable(const std::string& reason);
  std::string error_text() const;

  static void on_context_state(pa_context* context, void* self);
  static void on_server_info(pa_context* context, const pa_server_info* info, void* self);
  static void on_stream_state(pa_stream* stream, void* self);
  static void on_underflow(pa_stream* stream, void* self);

  const PulseLibrary& pa_;
  const std::string application_name_;
  const std::string server_;
  pa_threaded_mainloop* mainloop_ = nullptr;

  // Guarded by the mainloop's lock (its thread holds it while it calls back).
  pa_context* context_ = nullptr;
  bool context_was_ready_ = false;
  Connection connection_ = Connection::connecting;
  std::string unavailable_reason_;
  pa_stream* stream_ = nullptr;
  AudioFormat stream_format_;
  // Written since the stream started or was flushed: the queue as far as we know until the
  // server's timing figures arrive after it.
  std::chrono::microseconds written_since_reset_{0};
  std::deque<Held> held_;
  CatchUp catch_up_;
  SoundLedger ledger_;
  UnavailableLog unavailable_log_;
};

}  // namespace kelvane_viewer_lib::sound
