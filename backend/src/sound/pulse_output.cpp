/*
 * Plays audio messages on a PulseAudio stream; callers and the mainloop's callbacks share one
 * state under the mainloop's lock. The constructor starts connecting, a ready context is asked for
 * its default sink, and a usable answer makes the output ready. play() opens a stream when the
 * format needs one, holds messages until it is ready, then writes them unless too much is queued.
 * A failed connection, stream or write makes the output unavailable, which drops held messages and
 * closes the stream; session_ended() then connects afresh.
 */
#include "sound/pulse_output.h"

#include "sound/sound_log.h"

#include <algorithm>
#include <stdexcept>

namespace kelvane_viewer_lib::sound {
namespace {

// What the server is asked to hold of ours, the device's buffer included: a short lead over the
// 20 ms messages. Playing starts at the first message and again at once after a gap.
constexpr auto kServerBuffer = std::chrono::milliseconds(50);
constexpr auto kStartAfter = std::chrono::milliseconds(10);

constexpr const char* kStreamName = "Remote computer's sound";

// At 48000 Hz stereo, 50 ms are 2400 frames or 19200 bytes. The minimum of one frame matters at
// very low rates: 10 ms at 50 Hz would round to 0, and a prebuf of 0 turns prebuffering off.
std::uint32_t bytes_for(AudioFormat format, std::chrono::microseconds duration) {
  const std::uint64_t frames =
      std::max<std::uint64_t>(1, std::uint64_t{format.sample_rate} * duration.count() / 1'000'000);
  return static_cast<std::uint32_t>(frames * format.frame_bytes());
}

double milliseconds(std::uint32_t bytes, AudioFormat format) {
  return static_cast<double>(format.duration_of(bytes).count()) / 1000.0;
}

}  // namespace

// Holds the mainloop's lock for a scope. Callbacks must not use it: the mainloop's thread already
// holds the lock while it runs them, and PulseAudio does not allow locking from that thread.
class PulseOutput::Lock {
 public:
  explicit Lock(const PulseOutput& output) : pa_(output.pa_), mainloop_(output.mainloop_) {
    pa_.pa_threaded_mainloop_lock(mainloop_);
  }
  ~Lock() { pa_.pa_threaded_mainloop_unlock(mainloop_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  const PulseLibrary& pa_;
  pa_threaded_mainloop* mainloop_;
};

PulseOutput::PulseOutput(const PulseLibrary& pulse, std::string application_name,
                         std::string server)
    : pa_(pulse), application_name_(std::move(application_name)), server_(std::move(server)) {
  mainloop_ = pa_.pa_threaded_mainloop_new();
  if (mainloop_ == nullptr) throw std::runtime_error("the sound thread could not be made");
  pa_.pa_threaded_mainloop_set_name(mainloop_, "kv-sound");
  if (pa_.pa_threaded_mainloop_start(mainloop_) < 0) {
    // The destructor does not run when the constructor throws, so the mainloop is freed here.
    pa_.pa_threaded_mainloop_free(mainloop_);
    throw std::runtime_error("the sound thread could not be started");
  }
  // The thread is already running. With the lock held, no callback can see the state before
  // connect() has finished setting it.
  Lock lock(*this);
  connect();
}

PulseOutput::~PulseOutput() {
  {
    Lock lock(*this);
    close_stream();
    disconnect();
  }
  // The lock must be released by now: stopping waits for the thread to end, and the thread may
  // need the lock to get there.
  pa_.pa_threaded_mainloop_stop(mainloop_);
  pa_.pa_threaded_mainloop_free(mainloop_);
}

void PulseOutput::play(std::span<const std::uint8_t> message,
                       std::chrono::system_clock::time_point received) {
  const std::int64_t received_wall_us = wall_us(received);
  Lock lock(*this);
  // An admitted message is later counted once, as handed or as dropped; until then it may wait in
  // held_.
  const auto admitted = ledger_.admit(message);
  if (!admitted) return;
  const PlayableAudio& audio = admitted->audio;
  switch (connection_) {
    case Connection::unavailable: ledger_.drop(SoundLedger::Drop::unavailable); return;
    case Connection::connecting: hold(audio, admitted->number, received_wall_us); return;
    case Connection::ready: break;
  }
  // A stream just opened is still being created, so the message that caused it normally goes on to
  // hold() below.
  if (stream_ == nullptr || stream_format_ != audio.format) {
    open_stream(audio.format);
    // open_stream() returns nothing; its failure shows only in the connection state.
    if (connection_ == Connection::unavailable) {
      ledger_.drop(SoundLedger::Drop::unavailable);
      return;
    }
  }
  if (!stream_ready()) {
    hold(audio, admitted->number, received_wall_us);
    return;
  }
  write_or_drop(audio.samples, admitted->number, received_wall_us);
}

void PulseOutput::set_muted(bool muted) {
  Lock lock(*this);
  ledger_.set_muted(muted);
  if (!muted) return;
  // Muting also removes what is waiting here and what the server already has, so silence does not
  // wait for the queue to play out.
  drop_held(SoundLedger::Drop::muted);
  flush();
}

void PulseOutput::set_volume(double volume) {
  Lock lock(*this);
  // The gain is read when samples are written, so sound already on the server keeps the old
  // volume.
  ledger_.set_volume(volume);
}

void PulseOutput::session_ended() {
  Lock lock(*this);
  drop_held(SoundLedger::Drop::unavailable);
  // Closed rather than flushed: the next session may send another format, and an open stream
  // keeps the device from sleeping.
  close_stream();
  // An unavailable output is tried again only here. The failed context is still held at this
  // point, and connect() would overwrite the pointer without releasing it.
  if (connection_ == Connection::unavailable) {
    disconnect();
    connect();
  }
}

SoundFigures PulseOutput::figures() const {
  Lock lock(*this);
  SoundFigures figures;
  ledger_.fill(figures);
  figures.available = connection_ == Connection::ready;
  figures.connecting = connection_ == Connection::connecting;
  figures.unavailable_reason = unavailable_reason_;
  if (stream_ != nullptr) {
    figures.sample_rate = stream_format_.sample_rate;
    figures.channels = stream_format_.channels;
  }
  // queued() needs a stream, so it is asked only when one is ready.
  if (stream_ready()) figures.queued_ms = static_cast<double>(queued().count()) / 1000.0;
  return figures;
}

// Needs context_ to be null. Returning without an error only means the attempt has begun;
// on_context_state() learns the outcome, and until then play() holds messages.
void PulseOutput::connect() {
  connection_ = Connection::connecting;
  unavailable_reason_.clear();
  context_was_ready_ = false;
  context_ =
      pa_.pa_context_new(pa_.pa_threaded_mainloop_get_api(mainloop_), application_name_.c_str());
  if (context_ == nullptr) {
    become_unavailable("no sound server (the connection could not be made)");
    return;
  }
  // Set before connecting so that no change of state is missed.
  pa_.pa_context_set_state_callback(context_, &PulseOutput::on_context_state, this);
  // Never starts a server: the user's session has one or has none on purpose.
  if (pa_.pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(),
                             PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    become_unavailable("no sound server (" + error_text() + ")");
  }
}

void PulseOutput::disconnect() {
  if (context_ == nullptr) return;
  // Removed first, so that disconnecting does not call back into this object.
  pa_.pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_.pa_context_disconnect(context_);  // cancels the questions still waiting for an answer
  pa_.pa_context_unref(context_);
  context_ = nullptr;
}

void PulseOutput::open_stream(AudioFormat format) {
  close_stream();
  // The channel count fits in 8 bits because playable_audio() refuses more than PA_CHANNELS_MAX.
  const pa_sample_spec sample_format{.format = PA_SAMPLE_FLOAT32LE,
                                     .rate = format.sample_rate,
                                     .channels = static_cast<std::uint8_t>(format.channels)};
  pa_channel_map map;
  // Channel counts without a standard layout get auxiliary positions for the rest, where a plain
  // default map would fail.
  pa_.pa_channel_map_init_extend(&map, format.channels, PA_CHANNEL_MAP_DEFAULT);
  stream_ = pa_.pa_stream_new(context_, kStreamName, &sample_format, &map);
  if (stream_ == nullptr) {
    become_unavailable("the sound server refused a playback stream (" + error_text() + ")");
    return;
  }
  stream_format_ = format;
  // The queue estimate and the catch-up state describe one stream's queue and must not carry over
  // to the next.
  written_since_reset_ = {};
  catch_up_.reset();
  pa_.pa_stream_set_state_callback(stream_, &PulseOutput::on_stream_state, this);
  pa_.pa_stream_set_underflow_callback(stream_, &PulseOutput::on_underflow, this);
  // The server's buffer and the device's together hold kServerBuffer (ADJUST_LATENCY); the timing
  // figures follow the server's own read index between its reports (INTERPOLATE_TIMING).
  const pa_buffer_attr buffer{.maxlength = static_cast<std::uint32_t>(-1),
                              .tlength = bytes_for(format, kServerBuffer),
                              .prebuf = bytes_for(format, kStartAfter),
                              .minreq = static_cast<std::uint32_t>(-1),
                              .fragsize = static_cast<std::uint32_t>(-1)};
  // AUTO_TIMING_UPDATE requests the regular reports that interpolation starts from; queued()
  // relies on both.
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
  // The null device name selects the server's default. Success here is only a request sent:
  // on_stream_state() hears whether the stream became ready or failed.
  if (pa_.pa_stream_connect_playback(stream_, nullptr, &buffer, flags, nullptr, nullptr) < 0) {
    become_unavailable("the sound server refused a playback stream (" + error_text() + ")");
  }
}

void PulseOutput::close_stream() {
  if (stream_ == nullptr) return;
  // Callbacks go first, so closing on purpose is not taken for a failure of the stream.
  pa_.pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_.pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
  const pa_stream_state_t state = pa_.pa_stream_get_state(stream_);
  // PulseAudio accepts a disconnect only in these states; a failed stream just has its reference
  // released.
  if (state == PA_STREAM_CREATING || state == PA_STREAM_READY) pa_.pa_stream_disconnect(stream_);
  pa_.pa_stream_unref(stream_);
  stream_ = nullptr;
  stream_format_ = {};
}

bool PulseOutput::stream_ready() const {
  return stream_ != nullptr && pa_.pa_stream_get_state(stream_) == PA_STREAM_READY;
}

void PulseOutput::hold(const PlayableAudio& audio, std::uint64_t number,
                       std::int64_t received_wall_us) {
  // Held messages of another format would need a stream of their own: the newer sound wins.
  if (!held_.empty() && held_.front().format != audio.format) {
    drop_held(SoundLedger::Drop::catch_up);
  }
  // The samples are copied because the span points into the caller's message, which may be gone
  // before the stream is ready.
  held_.push_back({.format = audio.format,
                   .samples = {audio.samples.begin(), audio.samples.end()},
                   .number = number,
                   .received_wall_us = received_wall_us});
  std::chrono::microseconds total{0};
  for (const Held& held : held_) total += held.format.duration_of(held.samples.size());
  // The oldest go first. With four 20 ms messages the total is 80 ms, so one is dropped and 60 ms
  // stay. The last message is kept even when it alone is longer than the target.
  while (held_.size() > 1 && total > kTargetLead) {
    total -= held_.front().format.duration_of(held_.front().samples.size());
    held_.pop_front();
    ledger_.drop(SoundLedger::Drop::catch_up);
  }
}

void PulseOutput::drop_held(SoundLedger::Drop why) {
  ledger_.drop(why, held_.size());
  held_.clear();
}

void PulseOutput::write_held() {
  // The queue is emptied before writing: if a write fails, become_unavailable() drops whatever is
  // in held_, and these messages would be counted twice. After such a failure the stream is gone,
  // so the loop counts the rest as unavailable.
  std::deque<Held> held;
  held.swap(held_);
  for (const Held& message : held) {
    if (!stream_ready()) {
      ledger_.drop(SoundLedger::Drop::unavailable);
    } else if (message.format != stream_format_) {
      ledger_.drop(SoundLedger::Drop::catch_up);
    } else {
      write_or_drop(message.samples, message.number, message.received_wall_us);
    }
  }
}

void PulseOutput::write_or_drop(std::span<const std::uint8_t> samples, std::uint64_t number,
                                std::int64_t received_wall_us) {
  const auto duration = stream_format_.duration_of(samples.size());
  // With 140 ms queued, a 20 ms message would make 160, over the limit of 150, so it is dropped,
  // and so are those after it until 60 ms or less are queued.
  if (catch_up_.drop(queued(), duration)) {
    ledger_.drop(SoundLedger::Drop::catch_up);
    return;
  }
  if (!write(samples)) {
    become_unavailable("the sound server did not take the sound (" + error_text() + ")");
    ledger_.drop(SoundLedger::Drop::unavailable);
    return;
  }
  // Counted only after the whole message was taken, since queued() falls back on this sum.
  written_since_reset_ += duration;
  ledger_.handed(number, received_wall_us);
}

// Writes the whole message or returns false, in which case its first part may already be with the
// server. Needs a ready stream and samples cut to whole frames.
bool PulseOutput::write(std::span<const std::uint8_t> samples) {
  const std::size_t frame_bytes = stream_format_.frame_bytes();
  const float gain = ledger_.gain();
  std::size_t offset = 0;
  while (offset < samples.size()) {
    // The server's own memory (shared with it when it can): the samples are copied once, with
    // the gain applied on the way.
    void* buffer = nullptr;
    std::size_t size = samples.size() - offset;
    if (pa_.pa_stream_begin_write(stream_, &buffer, &size) < 0 || buffer == nullptr) return false;
    // The server may offer a buffer of another size than asked for, hence the loop and this limit.
    size = std::min(size, samples.size() - offset);
    // A split frame would shift the channels: with 8-byte frames, 100 bytes are cut to 96.
    size -= size % frame_bytes;
    if (size == 0) {
      // The buffer must be given back when nothing is written to it. Returning false also keeps
      // the loop from running on without progress.
      pa_.pa_stream_cancel_write(stream_);
      return false;
    }
    copy_with_gain(samples.subspan(offset, size), buffer, gain);
    if (pa_.pa_stream_write(stream_, buffer, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return false;
    offset += size;
  }
  return true;
}

void PulseOutput::flush() {
  if (!stream_ready()) return;
  if (pa_operation* operation = pa_.pa_stream_flush(stream_, nullptr, nullptr)) {
    // This releases only our handle; the flush itself goes on.
    pa_.pa_operation_unref(operation);
  }
  // The sum would otherwise report sound that has just been thrown away.
  written_since_reset_ = {};
  catch_up_.reset();
}

std::chrono::microseconds PulseOutput::queued() const {
  // The server's figures: what we wrote (its write index) less what it played (its read index,
  // interpolated since its last report) and what its device still holds.
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_.pa_stream_get_latency(stream_, &latency, &negative) == 0) {
    // A negative latency counts as an empty queue.
    return std::chrono::microseconds(negative != 0 ? 0 : static_cast<std::int64_t>(latency));
  }
  // No figures yet, just after the stream started or was flushed.
  return written_since_reset_;
}

void PulseOutput::become_available() {
  connection_ = Connection::ready;
  // With nothing held the format is not known yet, so the first play() opens the stream instead.
  if (!held_.empty()) open_stream(held_.front().format);
}

// Drops held messages and closes the stream but keeps the context, so error_text() can still read
// its error; session_ended() or the destructor releases it.
void PulseOutput::become_unavailable(const std::string& reason) {
  if (connection_ == Connection::unavailable) return;  // the first cause is the one to tell
  connection_ = Connection::unavailable;
  unavailable_reason_ = reason;
  drop_held(SoundLedger::Drop::unavailable);
  close_stream();
  unavailable_log_.note(reason);
}

std::string PulseOutput::error_text() const {
  // Errors are kept per context, so this also serves for failed stream calls.
  if (context_ == nullptr) return "no connection";
  return pa_.pa_strerror(pa_.pa_context_errno(context_));
}

void PulseOutput::on_context_state(pa_context* context, void* self_pointer) {
  auto& self = *static_cast<PulseOutput*>(self_pointer);
  switch (self.pa_.pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      // The output still counts as connecting: messages stay held until on_server_info() has found
      // a device.
      self.context_was_ready_ = true;
      // Whether it has a device to play on.
      if (pa_operation* operation =
              self.pa_.pa_context_get_server_info(context, &PulseOutput::on_server_info, &self)) {
        self.pa_.pa_operation_unref(operation);
      } else {
        self.become_unavailable("the sound server did not answer (" + self.error_text() + ")");
      }
      break;
    case PA_CONTEXT_FAILED:
      // The flag separates a server that was lost from one that was never reached.
      self.become_unavailable(
          (self.context_was_ready_ ? "the sound server went away (" : "no sound server (") +
          self.error_text() + ")");
      break;
    default: break;
  }
}

void PulseOutput::on_server_info(pa_context*, const pa_server_info* info, void* self_pointer) {
  auto& self = *static_cast<PulseOutput*>(self_pointer);
  if (info == nullptr) {
    self.become_unavailable("the sound server did not answer (" + self.error_text() + ")");
  } else if (info->default_sink_name == nullptr || *info->default_sink_name == '\0') {
    self.become_unavailable("no sound device on the sound server");
  } else if (self.connection_ == Connection::connecting) {
    // Only while still connecting: a late answer must not revive an output that has failed in the
    // meantime.
    self.become_available();
  }
}

void PulseOutput::on_stream_state(pa_stream* stream, void* self_pointer) {
  auto& self = *static_cast<PulseOutput*>(self_pointer);
  if (stream != self.stream_) return;
  switch (self.pa_.pa_stream_get_state(stream)) {
    case PA_STREAM_READY: {
      const AudioFormat format = self.stream_format_;
      logger().info("Sound: playing through the sound server ({} Hz, {} channels)",
                    format.sample_rate, format.channels);
      // These are the sizes the server granted, which can differ from those requested.
      if (const pa_buffer_attr* buffer = self.pa_.pa_stream_get_buffer_attr(stream)) {
        logger().debug("Sound: the server holds {:.1f} ms, starts at {:.1f} ms, asks for {:.1f} ms",
                       milliseconds(buffer->tlength, format), milliseconds(buffer->prebuf, format),
                       milliseconds(buffer->minreq, format));
      }
      // Messages held while the stream was being created go out now, in the order they came.
      self.write_held();
      break;
    }
    case PA_STREAM_FAILED:
      // PA_ERR_NOENTITY here means the server found no sink to connect the stream to.
      self.become_unavailable((self.pa_.pa_context_errno(self.context_) == PA_ERR_NOENTITY
                                   ? "no sound device on the sound server ("
                                   : "the sound server ended the playback stream (") +
                              self.error_text() + ")");
      break;
    default: break;
  }
}

void PulseOutput::on_underflow(pa_stream*, void* self_pointer) {
  // The lock is already held here, so the ledger can be changed directly. A pause in the incoming
  // messages also ends in an underflow.
  static_cast<PulseOutput*>(self_pointer)->ledger_.underflow();
}

}  // namespace kelvane_viewer_lib::sound
