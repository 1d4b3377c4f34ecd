/*
 * Takes stream messages from the caller's thread and writes them to files on a thread of its own,
 * with a limited queue in between. start() opens the queue and launches write(), which runs until
 * the queue ends, a write fails or the queue overflows, then finishes the file. control_ keeps
 * start() and stop() apart, status_mutex_ guards the status both sides use, and active_ decides
 * whether messages are taken.
 */
#include "recording/recorder.h"

#include "log/log.h"
#include "picture/ffmpeg_library.h"
#include "picture/ffmpeg_log.h"
#include "recording/folder_check.h"
#include "recording/muxing_library.h"
#include "recording/recording_writer.h"

namespace kelvane_viewer_lib::recording {
namespace {

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::recording");
  return instance;
}

RecorderOptions with_defaults(RecorderOptions options) {
  if (!options.wall_clock) options.wall_clock = [] { return std::chrono::system_clock::now(); };
  return options;
}

std::string overflow_reason(std::size_t limit) {
  // The shift rounds down: 524288 gives "512 KiB", and 1.5 MiB gives "1 MiB".
  const std::string amount = limit >= (std::size_t{1} << 20) ? std::to_string(limit >> 20) + " MiB"
                                                             : std::to_string(limit >> 10) + " KiB";
  return "the disk could not keep up with the stream (more than " + amount +
         " waited to be written)";
}

// FFmpeg's own messages (the muxer's warnings) into our log rather than standard error. The
// routing belongs to the picture's loader; without it they stay on standard error.
void route_ffmpeg_messages() {
  if (picture::load_ffmpeg() != nullptr) picture::route_ffmpeg_log();
}

}  // namespace

Recorder::Recorder() : Recorder(RecorderOptions{}) {}

// queue_ reads its limit from options_, as the parameter has been moved from; options_ must
// therefore be declared before queue_.
Recorder::Recorder(RecorderOptions options)
    : options_(with_defaults(std::move(options))), queue_(options_.queue_limit) {}

// Destroying a std::thread that is still joinable would terminate the process.
Recorder::~Recorder() { stop(); }

std::optional<std::string> Recorder::start(const std::filesystem::path& folder) {
  std::lock_guard control(control_);
  if (active()) return std::string("Already recording");
  // A recording that stopped on its own left its thread to be joined.
  if (writer_.joinable()) writer_.join();
  // Both checks come before status_ is reset, so a refused start leaves the last recording's
  // result readable.
  if (auto error = check_recordings_folder(folder)) return error;
  std::string why;
  const MuxingLibrary* library = load_muxing(&why);
  if (library == nullptr) return why;
  route_ffmpeg_messages();
  {
    std::lock_guard lock(status_mutex_);
    status_ = RecorderStatus{};
    status_.state = RecorderState::waiting_for_key_frame;
  }
  queue_.open();
  // Set before the thread starts, because write() clears it on failure; setting it afterwards
  // could undo that and leave a dead recording marked active.
  active_ = true;
  writer_ = std::thread([this, library, folder] { write(*library, folder); });
  return std::nullopt;
}

void Recorder::video(std::span<const std::uint8_t> message,
                     std::chrono::steady_clock::time_point received) {
  if (active()) push(MessageKind::video, message, received);
}

void Recorder::audio(std::span<const std::uint8_t> message,
                     std::chrono::steady_clock::time_point received) {
  if (active()) push(MessageKind::audio, message, received);
}

// An overflow only clears active_ here; write() finds it through overflowed() after its loop and
// turns it into the error text.
void Recorder::push(MessageKind kind, std::span<const std::uint8_t> message,
                    std::chrono::steady_clock::time_point received) {
  // Refused while closed (a stop under way) or past the limit, which ends the recording.
  if (!queue_.push(kind, message, received) && queue_.overflowed()) active_ = false;
}

std::vector<RecordingFile> Recorder::stop() {
  std::lock_guard control(control_);
  if (!writer_.joinable()) return {};
  // False when the recording had already ended by itself: the thread is still joined, but the
  // files are then reported only by status().
  const bool running = active_.exchange(false);
  queue_.close();
  writer_.join();
  if (!running) return {};
  // Read after the join, so the list includes what the thread's last publish() added.
  std::lock_guard lock(status_mutex_);
  return status_.finished;
}

RecorderStatus Recorder::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void Recorder::write(const MuxingLibrary& library, std::filesystem::path folder) {
  RecordingWriter writer(library, std::move(folder), options_.wall_clock);
  auto publish = [&] {
    std::lock_guard lock(status_mutex_);
    status_.state =
        writer.writing() ? RecorderState::recording : RecorderState::waiting_for_key_frame;
    if (status_.writing != writer.part_path()) status_.writing = writer.part_path();
    status_.seconds = writer.seconds();
    status_.bytes = writer.bytes();
    // Only the count is compared, to spare copying the list for each message; an entry changed in
    // place would go unnoticed.
    if (status_.finished.size() != writer.finished().size()) status_.finished = writer.finished();
    status_.skipped_video = writer.skipped_video();
    status_.skipped_audio = writer.skipped_audio();
  };

  std::optional<std::string> failure;
  while (auto message = queue_.pop()) {
    failure = message->kind == MessageKind::video
                  ? writer.video(std::move(message->bytes), message->received)
                  : writer.audio(message->bytes, message->received);
    if (failure) break;
    publish();
  }
  if (!failure && queue_.overflowed()) failure = overflow_reason(options_.queue_limit);
  // Stopping on its own: nothing more is taken, and what waits is let go.
  if (failure) active_ = false;
  queue_.discard();

  // Runs after a failure too, but its own error counts only when nothing failed earlier.
  auto finishing = writer.finish();
  if (!failure) failure = std::move(finishing);
  logger().info("Recording: stopped ({})", failure ? *failure : "asked to stop");
  publish();
  std::lock_guard lock(status_mutex_);
  // Must follow publish(), which sets the state itself and would overwrite idle.
  status_.state = RecorderState::idle;
  status_.writing.clear();
  if (failure) status_.error = "Recording stopped: " + *failure;
}

}  // namespace kelvane_viewer_lib::recording
