#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::sound {

// One audio message handed to the sound server, with wall-clock times in microseconds since the
// epoch: when the stream reader received it and when it went to the server.
struct HandedAudio {
  std::uint64_t number;  // its place among the messages given to play(), from 1
  std::int64_t handed_wall_us;
  std::int64_t received_wall_us;
};

struct SoundFigures {
  bool available = false;   // connected to a sound server with a device to play on
  bool connecting = false;  // still trying (the first message may come before the server answers)
  std::string unavailable_reason;  // empty while available or connecting
  bool muted = false;
  double volume = 1.0;         // 0..1, a gain on the samples
  std::uint64_t received = 0;  // audio messages given to play()
  std::uint64_t played = 0;    // handed to the sound server
  std::uint64_t dropped_muted = 0, dropped_catch_up = 0, dropped_invalid = 0,
                dropped_unavailable = 0;
  std::uint64_t underflows = 0;   // times the server ran out of our sound (a gap was heard)
  double queued_ms = 0;           // what the server holds of ours now, as last measured
  std::uint32_t sample_rate = 0;  // the format playing now
  std::uint16_t channels = 0;
  std::vector<HandedAudio> recent;  // the last 64 messages handed, oldest first
};

// Plays the remote machine's sound: audio messages (type 0x02: sample rate u32, channel count u16,
// interleaved little-endian 32-bit float samples) back to back, a short lead ahead of the speaker.
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // A whole audio message as received (type byte included). `received` is when the stream reader
  // got it, kept for the latency figures. Any thread; never waits on the network or the disk;
  // returns quickly.
  virtual void play(std::span<const std::uint8_t> message,
                    std::chrono::system_clock::time_point received) = 0;
  // Muting drops incoming messages and silences what is queued at once.
  virtual void set_muted(bool muted) = 0;
  // A gain on the samples from the next message on, clamped to 0..1 (not a number: unchanged).
  virtual void set_volume(double volume) = 0;
  // Drops what is queued; a player that could not play tries to connect again.
  virtual void session_ended() = 0;
  virtual SoundFigures figures() const = 0;
};

// A player through PulseAudio, loaded the first time a player is made. Never throws. Connects in
// the background to `server` (PulseAudio's server string, e.g. "unix:/run/user/1000/pulse/native";
// empty: the user's, as PULSE_SERVER and client.conf say) and never starts a server; without the
// library, a server or a device it stays silent, says why in figures().unavailable_reason and
// logs it once.
std::unique_ptr<SoundOutput> make_pulse_output(std::string application_name,
                                               std::string server = {});

}  // namespace kelvane_viewer_lib::sound
