/*
 * Runs ffprobe and ffmpeg as child processes and turns their output into values a test can check.
 * One runner starts a program, waits for it and returns its exit status with both output streams;
 * probing parses the JSON from it, and the decoders use it to check a file or fetch its samples. A
 * program that runs but fails is reported through the status, and only decode_sound turns that
 * into an exception.
 */
#include "support/media_probe.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

extern char** environ;

namespace kelvane_viewer_lib::testing {
namespace {

namespace fs = std::filesystem;

// A file for a child's output, removed when done.
class OutputFile {
 public:
  OutputFile() {
    std::string pattern = (fs::temp_directory_path() / "kv-probe-XXXXXX").string();
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) throw std::runtime_error("mkstemp failed");
    // Only the name is kept; the child opens the file itself.
    close(descriptor);
    path_ = pattern;
  }
  ~OutputFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string path_;
};

// ffprobe writes some numbers as JSON strings, such as "48000", so both forms are read. A missing
// key or text like "N/A" gives 0, which callers cannot tell from a real zero.
double number(const nlohmann::json& object, const char* key) {
  if (!object.contains(key)) return 0;
  const auto& value = object[key];
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    try {
      return std::stod(value.get<std::string>());
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

}  // namespace

// Output goes to files instead of pipes, so a child that writes a lot cannot block while the
// parent waits for it to exit.
ProgramResult run_program(const std::vector<std::string>& arguments) {
  OutputFile out;
  OutputFile err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.path().c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.path().c_str(), O_WRONLY | O_TRUNC, 0);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so the message uses that and not errno.
  if (started != 0)
    throw std::runtime_error("could not start " + arguments[0] + ": " + std::strerror(started));
  int status = 0;
  if (waitpid(pid, &status, 0) != pid)
    throw std::runtime_error("could not wait for " + arguments[0]);
  // -1 stands for a child that did not exit normally, for example one killed by a signal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out.read(), err.read()};
}

// Returns the first stream of that type, or null; the pointer is into `streams` and lasts only as
// long as that vector is unchanged.
const ProbedStream* ProbedFile::stream(const std::string& type) const {
  for (const auto& candidate : streams) {
    if (candidate.type == type) return &candidate;
  }
  return nullptr;
}

ProbedFile probe_media(const fs::path& file, bool count_frames) {
  std::vector<std::string> arguments{"ffprobe", "-v", "error"};
  // Makes ffprobe decode the streams to count frames, which is slower; nb_read_frames is reported
  // only then.
  if (count_frames) arguments.push_back("-count_frames");
  arguments.insert(arguments.end(),
                   {"-show_streams", "-show_format", "-of", "json", file.string()});
  ProbedFile probed;
  probed.run = run_program(arguments);
  const auto json = nlohmann::json::parse(probed.run.out, nullptr, false);
  // Unparsable output leaves the streams empty, with the program's status and errors in `run` to
  // explain why.
  if (json.is_discarded()) return probed;
  if (json.contains("format")) probed.duration = number(json["format"], "duration");
  for (const auto& stream : json.value("streams", nlohmann::json::array())) {
    ProbedStream entry;
    entry.type = stream.value("codec_type", "");
    entry.codec = stream.value("codec_name", "");
    entry.width = stream.value("width", 0);
    entry.height = stream.value("height", 0);
    entry.sample_rate = static_cast<int>(number(stream, "sample_rate"));
    entry.channels = stream.value("channels", 0);
    entry.start = number(stream, "start_time");
    entry.duration = number(stream, "duration");
    if (stream.contains("nb_read_frames"))
      entry.frames = static_cast<std::int64_t>(number(stream, "nb_read_frames"));
    probed.streams.push_back(entry);
  }
  return probed;
}

// Decodes into the null muxer, so nothing is written and `err` holds just the logged errors.
ProgramResult decode_media(const fs::path& file) {
  return run_program({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"});
}

std::vector<float> decode_sound(const fs::path& file) {
  // Mixed to mono at 48000 Hz, so one second of sound is 48000 floats or 192000 bytes.
  const auto result = run_program({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map",
                                   "0:a", "-ac", "1", "-ar", "48000", "-f", "f32le", "-"});
  if (result.status != 0)
    throw std::runtime_error("ffmpeg could not decode the sound: " + result.err);
  std::vector<float> samples(result.out.size() / sizeof(float));
  // Copies the bytes as they are, which relies on the host storing floats in little-endian order
  // like f32le.
  std::memcpy(samples.data(), result.out.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace kelvane_viewer_lib::testing
