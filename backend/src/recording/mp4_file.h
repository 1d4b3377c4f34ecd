#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "recording/muxing_library.h"
#include "recording/picture_size.h"

namespace kelvane_viewer_lib::recording {

// Video times are in 1/90000 s, the usual MP4 clock for video; sound times in its samples.
inline constexpr AVRational kVideoTimeBase{1, 90000};

struct VideoTrack {
  PictureSize size;
  std::vector<std::uint8_t> parameter_sets;  // SPS and PPS, Annex B
};

// One fragmented MP4 file being written: an H.264 track taking the stream's access units as they
// came (Annex B; the muxer rewrites them as MP4 wants) and an AAC track. Written in fragments of
// at most a second, each flushed to the file, so that what was written survives a failure or a
// crash; the trailer (the fragment index) is written by finish(). Cannot be copied.
class Mp4File {
 public:
  // Opens `path` (an empty file of ours) and writes the header; the file, or why not.
  static std::variant<std::unique_ptr<Mp4File>, std::string> create(
      const MuxingLibrary& library, const std::filesystem::path& path, const VideoTrack& video,
      const AVCodecContext& audio);
  // Closes the file without its trailer when finish() was not called.
  ~Mp4File();
  Mp4File(const Mp4File&) = delete;
  Mp4File& operator=(const Mp4File&) = delete;

  // One access unit; `pts` (from zero, increasing) and `duration` in kVideoTimeBase units.
  std::optional<std::string> write_video(std::span<const std::uint8_t> access_unit, bool key_frame,
                                         std::int64_t pts, std::int64_t duration);
  // One encoded packet, its times in samples as the encoder gave them (starting below zero).
  std::optional<std::string> write_audio(AVPacket& packet);
  // Writes the trailer and closes the file (also when the trailer fails).
  std::optional<std::string> finish();

  // Bytes handed to the file so far.
  std::uint64_t bytes() const;

 private:
  Mp4File(const MuxingLibrary& library, AVFormatContext* context);
  std::optional<std::string> write(AVPacket& packet);
  void close();

  const MuxingLibrary& library_;
  AVFormatContext* context_;
  AVPacket* packet_ = nullptr;
  AVRational audio_time_base_{1, 48000};
  std::int64_t audio_offset_ = 0;  // in audio_time_base_
};

}  // namespace kelvane_viewer_lib::recording
