#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "recording/file_names.h"
#include "recording/write_queue.h"

namespace kelvane_viewer_lib::recording {

struct MuxingLibrary;

enum class RecorderState { idle, waiting_for_key_frame, recording };

struct RecordingFile {
  std::filesystem::path path;
  double seconds = 0;
  std::uint64_t bytes = 0;
};

struct RecorderStatus {
  RecorderState state = RecorderState::idle;
  std::filesystem::path writing;        // the file being written now (empty when none)
  double seconds = 0;                   // of the whole recording so far
  std::uint64_t bytes = 0;              // written so far, all files
  std::vector<RecordingFile> finished;  // files finished by the current or last recording
  std::string error;  // why the last recording stopped on its own (empty if it did not)
  std::uint64_t skipped_video =
      0;  // pictures not written: before the first key frame, or unreadable
  std::uint64_t skipped_audio =
      0;  // sound not written: before the first picture, ahead of it, or unreadable
};

struct RecorderOptions {
  // Bytes waiting for the writer past which the recording stops: the disk cannot keep up.
  std::size_t queue_limit = std::size_t{64} << 20;
  // The time that names the finished files; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> wall_clock;
};

// Records the received stream into MP4 files: the H.264 as it came (no decoding, no encoding of
// the picture) and the sound as AAC, written on a thread of the recorder's own.
class Recorder {
 public:
  Recorder();
  explicit Recorder(RecorderOptions options);
  // Stops a recording still running, as stop() does.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts a recording into `folder` (an absolute path of an existing, writable folder). Returns an
  // error text, or nothing when started; the first picture written is the next key frame.
  std::optional<std::string> start(const std::filesystem::path& folder);
  // Whole messages as received (type byte included), with when the stream reader got them. Any
  // thread; they never wait on the disk (they copy into the writer's queue) and cost nothing while
  // idle.
  void video(std::span<const std::uint8_t> message, std::chrono::steady_clock::time_point received);
  void audio(std::span<const std::uint8_t> message, std::chrono::steady_clock::time_point received);
  // Finishes and closes the file (waits for the writer; never call it on the window's thread).
  // Returns the files this recording finished. Idle: returns nothing and does nothing.
  std::vector<RecordingFile> stop();
  RecorderStatus status() const;
  bool active() const {
    return active_.load(std::memory_order_relaxed);
  }  // whether video()/audio() want messages

 private:
  void push(MessageKind kind, std::span<const std::uint8_t> message,
            std::chrono::steady_clock::time_point received);
  void write(const MuxingLibrary& library, std::filesystem::path folder);

  const RecorderOptions options_;
  std::mutex control_;  // one start() or stop() at a time
  WriteQueue queue_;
  std::atomic<bool> active_{false};
  mutable std::mutex status_mutex_;
  RecorderStatus status_;
  std::thread writer_;
};

}  // namespace kelvane_viewer_lib::recording
