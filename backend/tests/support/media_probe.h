#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::testing {

// Reads media files back with the real ffprobe and ffmpeg.

struct ProgramResult {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH) to its end. Throws std::runtime_error when it cannot start.
ProgramResult run_program(const std::vector<std::string>& argv);

struct ProbedStream {
  std::string type;   // "video", "audio"
  std::string codec;  // "h264", "aac"
  int width = 0;
  int height = 0;
  int sample_rate = 0;
  int channels = 0;
  double start = 0;
  double duration = 0;
  std::int64_t frames = -1;  // frames decoded, when counted
};

struct ProbedFile {
  ProgramResult run;  // ffprobe's own result (status 0 when it read the file)
  double duration = 0;
  std::vector<ProbedStream> streams;

  const ProbedStream* stream(const std::string& type) const;
};

// `ffprobe -v error -show_streams -show_format -of json`; `count_frames` decodes every frame to
// count them.
ProbedFile probe_media(const std::filesystem::path& file, bool count_frames = false);

// `ffmpeg -v error -i file -f null -`: what it reported while decoding everything (empty when the
// file decoded without an error) and its exit status.
ProgramResult decode_media(const std::filesystem::path& file);

// The sound track decoded to 48 kHz mono float samples.
std::vector<float> decode_sound(const std::filesystem::path& file);

}  // namespace kelvane_viewer_lib::testing
