#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recording/aac_encoder.h"
#include "recording/h264_access_unit.h"
#include "recording/mp4_file.h"
#include "recording/muxing_library.h"
#include "recording/picture_size.h"
#include "recording/recorder.h"

namespace kelvane_viewer_lib::recording {

// The writer thread's side of one recording: waits for a key frame, writes the pictures and the
// sound of the received stream into an MP4 file timed by their arrival, goes on in a new file
// beside it when the picture size changes, and names each file when it is finished. A method
// that returns an error text means the recording cannot go on; finish() must follow.
class RecordingWriter {
 public:
  using Clock = std::chrono::steady_clock;
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  RecordingWriter(const MuxingLibrary& library, std::filesystem::path folder, WallClock wall_clock);
  ~RecordingWriter();
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  std::optional<std::string> video(std::vector<std::uint8_t> message, Clock::time_point received);
  std::optional<std::string> audio(std::span<const std::uint8_t> message,
                                   Clock::time_point received);
  // Finishes the file being written, if any, and gives it its name; why it could not be kept.
  std::optional<std::string> finish();

  bool writing() const { return file_ != nullptr; }
  // The file being written; empty when none.
  const std::filesystem::path& part_path() const;
  const std::vector<RecordingFile>& finished() const { return finished_; }
  double seconds() const;
  std::uint64_t bytes() const;
  std::uint64_t skipped_video() const { return skipped_video_; }
  std::uint64_t skipped_audio() const { return skipped_audio_; }

 private:
  struct OpenFile;
  struct PendingPicture {
    std::vector<std::uint8_t> message;
    bool key_frame = false;
    std::int64_t pts = 0;
  };

  std::optional<std::string> open_file(PictureSize size, Clock::time_point start);
  // Ends the file at `end` (the next file's first picture) or, when nothing, at the last arrival.
  std::optional<std::string> finish_file(std::optional<Clock::time_point> end);
  std::optional<std::string> write_picture(std::vector<std::uint8_t> message, bool key_frame,
                                           Clock::time_point received);
  std::optional<std::string> write_pending(std::int64_t duration);
  std::optional<std::string> check_file_present(Clock::time_point received);
  AacEncoder::PacketSink sound_sink();

  const MuxingLibrary& library_;
  const std::filesystem::path folder_;
  const WallClock wall_clock_;
  ParameterSets parameter_sets_;
  PictureSizeReader size_reader_;
  std::unique_ptr<OpenFile> file_;
  std::vector<RecordingFile> finished_;
  const std::filesystem::path no_file_;
  double finished_seconds_ = 0;
  std::uint64_t finished_bytes_ = 0;
  std::uint64_t skipped_video_ = 0;
  std::uint64_t skipped_audio_ = 0;
  std::string last_refusal_;  // the last sound format refused, logged once
};

}  // namespace kelvane_viewer_lib::recording
