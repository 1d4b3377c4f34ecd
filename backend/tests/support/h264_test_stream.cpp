/*
 * Makes H.264 test streams by running ffmpeg as a child process and cuts the resulting byte stream
 * into access units. Painted frames go to a raw file that becomes an ordinary ffmpeg input, so
 * both ways of encoding end in the same command, temporary output file and splitter. The remaining
 * functions work on a single access unit, wrapping it as a video message or pulling out its
 * parameter sets. Temporary directories live only for the call that made them, and the results are
 * copies in memory.
 */
#include "support/h264_test_stream.h"

#include "protocol/media_messages.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelvane_viewer_lib::testing {
namespace {

namespace fs = std::filesystem;

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    // mkdtemp replaces the X's in place, so it needs a writable string, and the path is known only
    // after the call.
    std::string pattern = (fs::temp_directory_path() / "kv-h264-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;  // a leftover temporary file is no test failure
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Waits for the child and throws unless it exits normally with status 0; death by a signal counts
// as failure too. The argv pointers borrow from `arguments`, which must hold at least the program
// name.
void run(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("could not start " + arguments[0]);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(arguments[0] + " failed");
  }
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// These are output options, so they must follow the input's. Equal -g and -keyint_min with
// scene-cut detection off fix the key frame spacing: an interval of 30 puts them at frames 0, 30,
// 60.
std::vector<std::string> encoder_arguments(int frames, int key_interval,
                                           const std::vector<std::string>& rate, const fs::path& output) {
  const std::string key = std::to_string(key_interval);
  std::vector<std::string> arguments{"-frames:v", std::to_string(frames), "-c:v", "libx264",
                                     "-profile:v", "baseline", "-preset", "ultrafast", "-tune",
                                     "zerolatency", "-threads", "1"};
  arguments.insert(arguments.end(), rate.begin(), rate.end());
  arguments.insert(arguments.end(), {"-g", key, "-keyint_min", key, "-sc_threshold", "0", "-pix_fmt",
                                     "yuv420p", "-bsf:v", "h264_mp4toannexb", "-f", "h264", output.string()});
  return arguments;
}

struct Unit {
  std::size_t start;  // of its start code
  // Index of the NAL header byte, just after the 00 00 01.
  std::size_t payload;
};

}  // namespace

H264Stream split_access_units(std::span<const std::uint8_t> bytes) {
  std::vector<Unit> units;
  // The bound guarantees a header byte after each start code recorded, so the payload index can be
  // read unchecked later.
  for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      // A zero before 00 00 01 belongs to a four-byte start code: with 00 00 00 01 at index 10 the
      // match is at 11, the start is 10 and the payload 14.
      const std::size_t start = (i > 0 && bytes[i - 1] == 0) ? i - 1 : i;
      units.push_back({start, i + 3});
      i += 2;
    }
  }
  H264Stream stream;
  std::size_t au_start = 0;
  // Both flags describe the access unit being collected, which begins at au_start.
  bool has_slice = false;
  bool key = false;
  auto finish = [&](std::size_t end) {
    stream.access_units.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(au_start),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(end));
    stream.key_frames.push_back(key);
  };
  for (const Unit& unit : units) {
    // The low five bits are the NAL type: 1 is a non-IDR slice, 5 an IDR slice, 6 SEI, 7 SPS, 8
    // PPS and 9 an access unit delimiter.
    const std::uint8_t type = bytes[unit.payload] & 0x1f;
    const bool slice = type == 1 || type == 5;
    // first_mb_in_slice == 0 is a single 1 bit: the first slice of a picture.
    const bool first_slice = slice && unit.payload + 1 < bytes.size() && (bytes[unit.payload + 1] & 0x80);
    const bool opens_picture = first_slice || type == 6 || type == 7 || type == 8 || type == 9;
    // Cutting only once a slice has been seen keeps parameter sets with the picture after them.
    // Types 7, 8, 5, 1, 1, each slice starting a picture, give {7, 8, 5}, {1}, {1}, with only the
    // first marked key.
    if (opens_picture && has_slice) {
      finish(unit.start);
      au_start = unit.start;
      has_slice = false;
      key = false;
    }
    if (slice) has_slice = true;
    if (type == 5) key = true;
  }
  // The last picture has no successor to close it. Trailing units without a slice are dropped, and
  // empty input gives an empty stream.
  if (has_slice) finish(bytes.size());
  return stream;
}

H264Stream encode_blocks(int width, int height, int frames, int key_interval,
                         const std::function<Rgb(int)>& top, Rgb bottom) {
  TemporaryDirectory directory;
  const fs::path raw = directory.path() / "frames.rgb";
  {
    // The inner scope closes and flushes the file before ffmpeg reads it.
    std::ofstream out(raw, std::ios::binary);
    std::vector<char> frame(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int i = 0; i < frames; ++i) {
      const Rgb upper = top(i);
      for (int y = 0; y < height; ++y) {
        const Rgb colour = y < height / 2 ? upper : bottom;
        for (int x = 0; x < width; ++x) {
          // Rows are packed without padding, three bytes a pixel: at width 4, x = 1 and y = 2
          // start at byte 27.
          char* pixel = &frame[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
          pixel[0] = static_cast<char>(colour.r);
          pixel[1] = static_cast<char>(colour.g);
          pixel[2] = static_cast<char>(colour.b);
        }
      }
      out.write(frame.data(), static_cast<std::streamsize>(frame.size()));
    }
  }
  // Raw video has no header, so size, pixel format and rate must be given before -i.
  return encode_input({"-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                       std::to_string(width) + "x" + std::to_string(height), "-r", "30", "-i",
                       raw.string()},
                      frames, key_interval);
}

H264Stream encode_input(const std::vector<std::string>& input_arguments, int frames, int key_interval,
                        const std::vector<std::string>& rate) {
  TemporaryDirectory directory;
  const fs::path output = directory.path() / "stream.h264";
  std::vector<std::string> arguments{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  arguments.insert(arguments.end(), input_arguments.begin(), input_arguments.end());
  const auto encoder = encoder_arguments(frames, key_interval, rate, output);
  arguments.insert(arguments.end(), encoder.begin(), encoder.end());
  run(arguments);
  const auto bytes = read_file(output);
  return split_access_units(bytes);
}

std::vector<std::uint8_t> video_message(std::span<const std::uint8_t> access_unit, bool key_frame,
                                        std::uint64_t timestamp) {
  // The sequence number is the timestamp's low 32 bits, so it wraps where the timestamp does not.
  return protocol::build_video_frame(
      {.timestamp = timestamp, .key_frame = key_frame, .sequence = static_cast<std::uint32_t>(timestamp)},
      access_unit);
}

std::vector<std::uint8_t> parameter_sets(std::span<const std::uint8_t> access_unit) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  // Copies units until the first slice.
  while (i + 3 < access_unit.size()) {
    if (!(access_unit[i] == 0 && access_unit[i + 1] == 0 && access_unit[i + 2] == 1)) {
      ++i;
      continue;
    }
    const std::uint8_t type = access_unit[i + 3] & 0x1f;
    if (type == 1 || type == 5) break;
    std::size_t next = i + 3;
    while (next + 2 < access_unit.size() &&
           !(access_unit[next] == 0 && access_unit[next + 1] == 0 && access_unit[next + 2] == 1)) {
      ++next;
    }
    // Without a further start code the unit runs to the end of the data; the search itself stops
    // two bytes short.
    if (next + 2 >= access_unit.size()) next = access_unit.size();
    if (type == 7 || type == 8) {
      out.insert(out.end(), {0, 0, 0, 1});
      // The search finds the three-byte pattern, so the extra zero of a following four-byte start
      // code would still be attached here. Trimming is harmless because a NAL unit never ends in a
      // zero byte.
      std::size_t end = next;
      while (end > i + 3 && access_unit[end - 1] == 0) --end;
      out.insert(out.end(), access_unit.begin() + static_cast<std::ptrdiff_t>(i + 3),
                 access_unit.begin() + static_cast<std::ptrdiff_t>(end));
    }
    i = next;
  }
  return out;
}

}  // namespace kelvane_viewer_lib::testing
