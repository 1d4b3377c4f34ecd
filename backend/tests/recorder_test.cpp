// The recorder against real x264 streams and real sound messages, with arrival times chosen by
// the test: the files it writes, read back with ffprobe and decoded with ffmpeg.

#include "recording/recorder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "protocol/media_messages.h"
#include "recording/muxing_library.h"
#include "support/h264_test_stream.h"
#include "support/log_capture.h"
#include "support/media_probe.h"
#include "support/temporary_folder.h"

namespace kelvane_viewer_lib::recording {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::H264Stream;
using testing::Rgb;
using namespace std::chrono_literals;

constexpr auto kFrame = std::chrono::microseconds(33333);  // 30 pictures a second
constexpr auto kSoundMessage = 20ms;
constexpr double kDurationTolerance = 0.1;  // seconds: a last picture, an AAC frame

using testing::TemporaryFolder;

Rgb top_colour(int frame) { return {static_cast<std::uint8_t>(40 + frame * 3 % 200), 90, 160}; }

// Two seconds with a key frame every second.
const H264Stream& small_stream() {
  static const H264Stream stream =
      testing::encode_blocks(320, 240, 60, 30, top_colour, {20, 60, 200});
  return stream;
}

const H264Stream& medium_stream() {
  static const H264Stream stream =
      testing::encode_blocks(640, 360, 30, 30, top_colour, {200, 60, 20});
  return stream;
}

// 1920x1080 is coded as 1920x1088 and cropped: the file must say 1080.
const H264Stream& full_hd_stream() {
  static const H264Stream stream = testing::encode_input(
      {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30"}, 60, 30, {"-qp", "30"});
  return stream;
}

// Three seconds, for the sound's timeline.
const H264Stream& long_stream() {
  static const H264Stream stream =
      testing::encode_blocks(320, 240, 90, 30, top_colour, {20, 160, 60});
  return stream;
}

// A moving picture at a low quantiser: about 3 MB in ten seconds, for filling a file.
const H264Stream& busy_stream() {
  static const H264Stream stream =
      testing::encode_input({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30"}, 300, 30);
  return stream;
}

std::vector<std::uint8_t> video_message(const H264Stream& stream, int i) {
  const auto index = static_cast<std::size_t>(i);
  return testing::video_message(stream.access_units.at(index), stream.key_frames.at(index), index);
}

// Sound as the agent sends it: 20 ms messages of a continuous tone.
class Tone {
 public:
  Tone(std::uint32_t rate, std::uint16_t channels) : rate_(rate), channels_(channels) {}

  std::vector<std::uint8_t> next() {
    const std::size_t frames = rate_ / 50;
    std::vector<float> samples;
    samples.reserve(frames * channels_);
    for (std::size_t i = 0; i < frames; ++i, ++sample_) {
      const float value = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 *
                                                             static_cast<double>(sample_) / rate_));
      for (int channel = 0; channel < channels_; ++channel) samples.push_back(value);
    }
    return protocol::build_audio_frame(rate_, channels_, samples);
  }

 private:
  std::uint32_t rate_;
  std::uint16_t channels_;
  std::uint64_t sample_ = 0;
};

// An access unit from its first slice on: what a key frame is without its parameter sets.
std::vector<std::uint8_t> without_parameter_sets(const std::vector<std::uint8_t>& access_unit) {
  for (std::size_t i = 0; i + 3 < access_unit.size(); ++i) {
    const bool start_code =
        access_unit[i] == 0 && access_unit[i + 1] == 0 && access_unit[i + 2] == 1;
    const std::uint8_t type = start_code ? access_unit[i + 3] & 0x1f : 0;
    if (type == 1 || type == 5)
      return {access_unit.begin() + static_cast<std::ptrdiff_t>(i), access_unit.end()};
  }
  throw std::runtime_error("no slice in the access unit");
}

struct Arrival {
  Clock::time_point at;
  bool video = false;
  std::vector<std::uint8_t> message;
};

// Pictures [first, end) of `stream`, one every kFrame from `from`.
std::vector<Arrival> pictures(const H264Stream& stream, int first, int end,
                              Clock::time_point from) {
  std::vector<Arrival> arrivals;
  for (int i = first; i < end; ++i)
    arrivals.push_back({from + (i - first) * kFrame, true, video_message(stream, i)});
  return arrivals;
}

// A sound message of `tone` at each of `times`.
std::vector<Arrival> sound(Tone& tone, const std::vector<Clock::time_point>& times) {
  std::vector<Arrival> arrivals;
  for (const auto at : times) arrivals.push_back({at, false, tone.next()});
  return arrivals;
}

// Every 20 ms from `from` up to (not including) `until`.
std::vector<Clock::time_point> steady_sound(Clock::time_point from, Clock::time_point until) {
  std::vector<Clock::time_point> times;
  for (auto at = from; at < until; at += kSoundMessage) times.push_back(at);
  return times;
}

// Hands the messages to the recorder in arrival order (sound before a picture of the same instant).
void deliver(Recorder& recorder, std::vector<Arrival> sound_arrivals,
             const std::vector<Arrival>& picture_arrivals) {
  std::vector<Arrival>& all = sound_arrivals;
  all.insert(all.end(), picture_arrivals.begin(), picture_arrivals.end());
  std::stable_sort(all.begin(), all.end(),
                   [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
  for (const auto& arrival : all) {
    if (arrival.video) {
      recorder.video(arrival.message, arrival.at);
    } else {
      recorder.audio(arrival.message, arrival.at);
    }
  }
}

// Pictures [first, end) from `from` and, with `tone`, steady sound beside them. Returns when the
// next picture would arrive.
Clock::time_point feed(Recorder& recorder, const H264Stream& stream, int first, int end,
                       Clock::time_point from, Tone* tone = nullptr) {
  const Clock::time_point next = from + (end - first) * kFrame;
  deliver(recorder,
          tone != nullptr ? sound(*tone, steady_sound(from, next)) : std::vector<Arrival>{},
          pictures(stream, first, end, from));
  return next;
}

// Waits for a condition of the writer thread's, with a generous deadline.
bool wait_until(const std::function<bool()>& satisfied) {
  const auto deadline = Clock::now() + 60s;
  while (!satisfied()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A finished file as a person would open it: named as a recording, readable, decodable without
// an error, with an H.264 track of `width`x`height` and 48 kHz stereo AAC, lasting `seconds`.
void expect_playable(const RecordingFile& file, int width, int height, double seconds,
                     std::int64_t pictures = -1) {
  SCOPED_TRACE(file.path.string());
  EXPECT_TRUE(file.path.filename().string().starts_with("kelvane-"));
  EXPECT_EQ(file.path.extension(), ".mp4");
  ASSERT_TRUE(fs::exists(file.path));
  EXPECT_EQ(file.bytes, fs::file_size(file.path));
  EXPECT_NEAR(file.seconds, seconds, kDurationTolerance);

  const auto probed = testing::probe_media(file.path, pictures >= 0);
  ASSERT_EQ(probed.run.status, 0) << probed.run.err;
  EXPECT_EQ(probed.run.err, "");
  EXPECT_NEAR(probed.duration, seconds, kDurationTolerance);
  const auto* video = probed.stream("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->codec, "h264");
  EXPECT_EQ(video->width, width);
  EXPECT_EQ(video->height, height);
  if (pictures >= 0) {
    EXPECT_EQ(video->frames, pictures);
  }
  const auto* audio = probed.stream("audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->codec, "aac");
  EXPECT_EQ(audio->sample_rate, 48000);
  EXPECT_EQ(audio->channels, 2);
  // A recording with no sound still has a sound track as long as its picture.
  EXPECT_NEAR(audio->start + audio->duration, video->start + video->duration, kDurationTolerance);

  const auto decoded = testing::decode_media(file.path);
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(decoded.err, "") << "ffmpeg reported errors while decoding";
}

// Root mean square of the decoded sound between two times of the recording.
double loudness(const std::vector<float>& sound, double from, double to) {
  const auto first = static_cast<std::size_t>(from * 48000);
  const auto end = std::min(sound.size(), static_cast<std::size_t>(to * 48000));
  if (first >= end) return -1;
  double sum = 0;
  for (std::size_t i = first; i < end; ++i) sum += static_cast<double>(sound[i]) * sound[i];
  return std::sqrt(sum / static_cast<double>(end - first));
}

struct RecordingCase {
  const char* name;
  std::function<const H264Stream&()> stream;
  int width;
  int height;
  std::uint32_t sound_rate;
  std::uint16_t sound_channels;
};

class RecordsTheStream : public ::testing::TestWithParam<RecordingCase> {};

// The stream as received: every picture, the shown (cropped) size, the sound resampled to 48 kHz
// stereo, timed by arrival.
TEST_P(RecordsTheStream, IntoAPlayableMp4TimedByArrival) {
  const RecordingCase& recording = GetParam();
  const H264Stream& stream = recording.stream();
  TemporaryFolder folder;
  testing::LogCapture log("kelvane_viewer_lib::recording");
  Recorder recorder;
  ASSERT_EQ(recorder.start(folder.path()), std::nullopt);
  EXPECT_TRUE(recorder.active());
  EXPECT_EQ(recorder.status().state, RecorderState::waiting_for_key_frame);

  Tone tone(recording.sound_rate, recording.sound_channels);
  const auto start = Clock::now();
  feed(recorder, stream, 0, 45, start, &tone);
  ASSERT_TRUE(wait_until([&] { return recorder.status().state == RecorderState::recording; }));
  const auto writing = recorder.status().writing;
  EXPECT_EQ(writing.parent_path(), folder.path());
  EXPECT_EQ(writing.extension(), ".part");
  feed(recorder, stream, 45, 60, start + 45 * kFrame, &tone);

  const auto files = recorder.stop();
  EXPECT_FALSE(recorder.active());
  ASSERT_EQ(files.size(), 1u);
  expect_playable(files[0], recording.width, recording.height, 2.0, 60);
  EXPECT_EQ(folder.files(), std::vector<fs::path>{files[0].path})
      << "the .part file is renamed, nothing else is left";

  const RecorderStatus status = recorder.status();
  EXPECT_EQ(status.state, RecorderState::idle);
  EXPECT_EQ(status.writing, fs::path());
  EXPECT_EQ(status.error, "");
  EXPECT_NEAR(status.seconds, 2.0, kDurationTolerance);
  EXPECT_EQ(status.bytes, files[0].bytes);
  ASSERT_EQ(status.finished.size(), 1u);
  EXPECT_EQ(status.finished[0].path, files[0].path);
  EXPECT_EQ(status.skipped_video, 0u);

  const auto sound = testing::decode_sound(files[0].path);
  EXPECT_GT(loudness(sound, 0.2, 1.8), 0.2) << "the tone is in the file";

  std::vector<std::string> lines;
  for (const auto& line : log.lines()) lines.push_back(line.message);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Recording: writing " + writing.string(),
                       fmt::format("Recording: finished {} ({:.1f} s, {} bytes)",
                                   files[0].path.string(), files[0].seconds, files[0].bytes),
                       "Recording: stopped (asked to stop)",
                   }));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RecordsTheStream,
    ::testing::Values(RecordingCase{"full_hd_48k_stereo", full_hd_stream, 1920, 1080, 48000, 2},
                      RecordingCase{"small_44k_mono", small_stream, 320, 240, 44100, 1},
                      RecordingCase{"small_16k_six_channels", small_stream, 320, 240, 16000, 6}),
    [](const ::testing::TestParamInfo<RecordingCase>& info) {
      return std::string(info.param.name);
    });

bool process_maps(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("/" + library) != std::string::npos;
}

// A viewer that never records never maps libavformat and the libraries it links: not while
// idle, not for a refused start; the first recording loads them.
TEST(Recorder, LoadsFfmpegOnlyWhenARecordingStarts) {
  const auto files = muxing_library_files();
  const std::string avformat = files[2];
  ASSERT_TRUE(avformat.starts_with("libavformat.so."));
  if (process_maps(avformat)) GTEST_SKIP() << "a recording ran before in this process";
  Recorder recorder;
  recorder.video(video_message(small_stream(), 0), Clock::now());
  EXPECT_EQ(recorder.start("recordings"), "The recordings folder must be a full path");
  EXPECT_FALSE(process_maps(avformat));

  TemporaryFolder folder;
  ASSERT_EQ(recorder.start(folder.path()), std::nullopt);
  for (const char* library : files) EXPECT_TRUE(process_maps(library)) << library;
  recorder.stop();
}

// A recording started mid-stream waits for the next key frame: no file before it, its pictures and
// sound left out. Parameter sets seen while waiting serve a key frame that comes without them.
TEST(Recorder, StartsAtTheNextKeyFrame) {
  const H264Stream& stream = small_stream();
  ASSERT_TRUE(stream.key_frames.at(30));
  TemporaryFolder folder;
  Recorder recorder;
  ASSERT_EQ(recorder.start(folder.path()), std::nullopt);
  Tone tone(48000, 2);
  const auto start = Clock::now();
  const auto sets = testing::parameter_sets(stream.access_units[0]);
  recorder.video(
      protocol::build_video_frame({.timestamp = 0, .key_frame = false, .sequence = 0}, sets),
      start);
  const auto key_frame_time = feed(recorder, stream, 10, 30, start, &tone);
  ASSERT_TRUE(wait_until([&] { return recorder.status().skipped_video == 21; }));
  const RecorderStatus waiting = recorder.status();
  EXPECT_EQ(waiting.state, RecorderState::waiting_for_key_frame);
  EXPECT_EQ(waiting.writing, fs::path());
  EXPECT_GT(waiting.skipped_audio, 0u);
  EXPECT_TRUE(folder.files().empty()) << "no file before the first key frame";

  const auto key_frame = without_parameter_sets(stream.access_units[30]);
  recorder.video(
      protocol::build_video_frame({.timestamp = 30, .key_frame = true, .sequence = 30}, key_frame),
      key_frame_time);
  feed(recorder, stream, 31, 60, key_frame_time + kFrame, &tone);
  const auto files = recorder.stop();
  ASSERT_EQ(files.size(), 1u);
  expect_playable(files[0], 320, 240, 1.0, 30);
  EXPECT_EQ(recorder.status().skipped_video, 21u);
}

// A key frame of another size ends the file cleanly; the recording goes on in a new one beside it.
TEST(Recorder, GoesOnInANewFileWhenThePictureSizeChanges) {
  TemporaryFolder folder;
  Recorder recorder;
  ASSERT_EQ(recorder.start(folder.path()), std::nullopt);
  Tone tone(48000, 2);
  const auto resized = feed(recorder, small_stream(), 0, 30, Clock::now(), &tone);
  feed(recorder, medium_stream(), 0, 30, resized, &tone);
  ASSERT_TRUE(wait_until([&] { return recorder.status().finished.size() == 1; }));
  const RecorderStatus status = recorder.status();
  EXPECT_EQ(status.state, RecorderState::recording);
  EXPECT_NE(status.writing, fs::path());
  EXPECT_TRUE(recorder.active());

  const auto files = recorder.stop();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0].path, files[1].path);
  expect_playable(files[0], 320, 240, 1.0, 30);
  expect_playable(files[1], 640, 360, 1.0, 30);
  const RecorderStatus stopped = recorder.status();
  EXPECT_NEAR(stopped.seconds, 2.0, kDurationTolerance);
  EXPECT_EQ(stopped.bytes, files[0].bytes + files[1].bytes);
  EXPECT_EQ(stopped.finished.size(), 2u);
}

// The connection drops in the middle of a second: what came until then is a whole file.
TEST(Recorder, StopAfterALostConnectionKeepsAPlayableFile) {
  TemporaryFolder folder;
  Recorder recorder;
  ASSERT_EQ(recorder.start(folder.path()), std::nullopt);
  Tone tone(48000, 2);
  feed(recorder, small_stream(), 0, 45, Clock::now(), &tone);
  const auto files = recorder.stop();  // at once: what waits in the queue is written first
  ASSERT_EQ(files.size(), 1u);
  expect_playable(files[0], 320, 240, 1.5, 45);
}

// No sound at all: still a sound track, silent and as long as the picture.
TEST(Recorder, ARecordingWithoutSoundHasASilentTrackAsLongAsThePicture) {
  TemporaryFolder folder;
  Recorder recorder;
  ASSERT_EQ(recorder.start(folder.path()), std::nullopt);
  feed(recorder, small_stream(), 0, 60, Clock::now());
  const auto files = recorder.stop();
  ASSERT_EQ(files.size(), 1u);
  expect_playable(files[0], 320, 240, 2.0, 60);
  const auto silence = testing::decode_sound(files[0].path);
  EXPECT_NEAR(static_cast<double>(silence.size()) / 48000, 2.0, kDurationTolerance);
  EXPECT_LT(loudness(silence, 0, 2.0), 1e-4);
}

// The sound is placed at its arrival: a gap becomes silence at the right place, and a burst after
// a stall cannot push the sound ahead of the picture.
TEST(Recorder, KeepsTheSoundInStepWithThePicture) {
  TemporaryFolder folder;
  Recorder recorder;
  ASSERT_EQ(recorder.start(folder.path()), std::nullopt);
  const auto start = Clock::now();
  auto times = steady_sound(start, start + 600ms);  // then nothing for a second
  const auto resumed = steady_sound(start + 1600ms, start + 2400ms);
  times.insert(times.end(), resumed.begin(), resumed.end());
  times.insert(times.end(), 30, start + 2400ms);  // 600 ms of sound in one instant
  Tone tone(48000, 2);
  deliver(recorder, sound(tone, times), pictures(long_stream(), 0, 90, start));
  const auto files = recorder.stop();
  ASSERT_EQ(files.size(), 1u);
  expect_playable(files[0], 320, 240, 3.0, 90);

  const auto decoded = testing::decode_sound(files[0].path);
  EXPECT_NEAR(static_cast<double>(decoded.size()) / 48000, 3.0, kDurationTolerance)
      << "the burst's excess is not written";
  EXPECT_GT(loudness(decoded, 0.1, 0.5), 0.2);
  EXPECT_LT(loudness(decoded, 0.75, 1.45), 0.01) << "the gap is silence where it happened";
  EXPECT_GT(loudness(decoded, 1.75, 2.35), 0.2) << "the sound after the gap is at its arrival";
  EXPECT_LT(loudness(decoded, 2.65, 2.95), 0.01)
      << "the burst reaches at most 100 ms past its arrival";
  EXPECT_GE(recorder.status().skipped_audio, 20u);
}

// Sound that cannot be sound (a cut message, an absurd rate, more channels than a layout has) is
// left out; the recording goes on, its sound track silent.
TEST(Recorder, LeavesOutSoundItCannotRead) {
  TemporaryFolder folder;
  Recorder recorder;
  ASSERT_EQ(recorder.start(folder.path()), std::nullopt);
  const auto start = Clock::now();
  std::vector<Arrival> unreadable;
  const std::vector<float> nine_channels(9 * 960, 0.5f);
  const std::vector<float> stereo(2 * 20, 0.5f);
  for (auto at = start + 10ms; at < start + 2s; at += 60ms) {
    unreadable.push_back({at, false, {0x02, 0x80, 0xbb}});
    unreadable.push_back({at + 20ms, false, protocol::build_audio_frame(48000, 9, nine_channels)});
    unreadable.push_back({at + 40ms, false, protocol::build_audio_frame(1000, 2, stereo)});
  }
  deliver(recorder, unreadable, pictures(small_stream(), 0, 60, start));
  const auto files = recorder.stop();
  ASSERT_EQ(files.size(), 1u);
  expect_playable(files[0], 320, 240, 2.0, 60);
  EXPECT_LT(loudness(testing::decode_sound(files[0].path), 0, 2.0), 1e-4);
  EXPECT_EQ(recorder.status().skipped_audio, unreadable.size());
}

// Each refusal in the words the user sees; nothing is started or written.
TEST(Recorder, StartRefusesAFolderItCannotWriteInto) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / "notes.txt";
  std::ofstream(file) << "not a folder";
  struct Case {
    fs::path folder;
    std::string error;
  };
  const std::vector<Case> cases{
      {"recordings", "The recordings folder must be a full path"},
      {"", "The recordings folder must be a full path"},
      {folder.path() / "missing",
       "The recordings folder " + (folder.path() / "missing").string() + " does not exist"},
      {file / "inside", "The recordings folder " + (file / "inside").string() + " does not exist"},
      {file, file.string() + " is not a folder"},
      // sysfs takes no new files, not even from root.
      {"/sys", "The recordings folder /sys cannot be written: Permission denied"},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.folder.string());
    Recorder recorder;
    EXPECT_EQ(recorder.start(refused.folder), refused.error);
    EXPECT_FALSE(recorder.active());
    EXPECT_EQ(recorder.status().state, RecorderState::idle);
    EXPECT_TRUE(recorder.stop().empty());
  }
  EXPECT_EQ(folder.files(), std::vector<fs::path>{file});
}

// While idle the recorder takes nothing and stop() does nothing; one recording at a time.
TEST(Recorder, RefusesASecondStartAndIgnoresMessagesWhileIdle) {
  TemporaryFolder folder;
  Recorder recorder;
  recorder.video(video_message(small_stream(), 0), Clock::now());
  EXPECT_FALSE(recorder.active());
  EXPECT_TRUE(recorder.stop().empty());

  ASSERT_EQ(recorder.start(folder.path()), std::nullopt);
  EXPECT_EQ(recorder.start(folder.path()), "Already recording");
  EXPECT_EQ(recorder.start("/tmp"), "Already recording");
  EXPECT_TRUE(recorder.active());
  EXPECT_TRUE(recorder.stop().empty()) << "no key frame came, so no file";
  EXPECT_TRUE(folder.files().empty());
  EXPECT_EQ(recorder.status().state, RecorderState::idle);
  EXPECT_EQ(recorder.status().error, "");

  ASSERT_EQ(recorder.start(folder.path()), std::nullopt) << "a recorder records again after a stop";
  feed(recorder, small_stream(), 0, 30, Clock::now());
  EXPECT_EQ(recorder.stop().size(), 1u);
}

// A file the system refuses to let grow (a full disk behaves the same): the recording stops on its
// own, says why, and what was written is a readable file under its final name. In a child
// process, whose file size limit does not touch the test's own files.
TEST(Recorder, StopsOnItsOwnWhenTheFileCannotBeWritten) {
  const H264Stream& stream = busy_stream();
  std::size_t stream_bytes = 0;
  for (const auto& unit : stream.access_units) stream_bytes += unit.size();
  TemporaryFolder folder;
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    const rlim_t limit = stream_bytes / 3;
    const rlimit file_size{limit, limit};
    signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
    if (setrlimit(RLIMIT_FSIZE, &file_size) != 0) _exit(2);
    Recorder recorder;
    if (recorder.start(folder.path())) _exit(3);
    Tone tone(48000, 2);
    feed(recorder, stream, 0, 300, Clock::now(), &tone);
    if (!wait_until([&] { return recorder.status().state == RecorderState::idle; })) _exit(4);
    const RecorderStatus status = recorder.status();
    std::string text = status.error + "\n";
    for (const auto& file : status.finished) text += file.path.string() + "\n";
    if (write(report[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(5);
    _exit(recorder.stop().empty() ? 0 : 6);
  }
  close(report[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child failed at step " << WEXITSTATUS(status);

  std::vector<std::string> lines;
  for (std::size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos;
       from = end + 1) {
    lines.push_back(text.substr(from, end - from));
  }
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_EQ(lines[0], "Recording stopped: File too large");
  const fs::path kept = lines[1];
  EXPECT_EQ(kept.extension(), ".mp4");
  EXPECT_EQ(folder.files(), std::vector<fs::path>{kept});
  const auto probed = testing::probe_media(kept);
  ASSERT_EQ(probed.run.status, 0) << probed.run.err;
  const auto* video = probed.stream("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->codec, "h264");
  EXPECT_EQ(video->width, 640);
  EXPECT_GT(probed.duration, 1.0) << "the fragments written before the failure";
  EXPECT_LT(probed.duration, 10.0);
}

// The folder removed while recording: the writes would go on into a file nobody can reach.
TEST(Recorder, StopsOnItsOwnWhenTheFolderIsRemoved) {
  TemporaryFolder parent;
  const fs::path folder = parent.path() / "recordings";
  fs::create_directory(folder);
  Recorder recorder;
  ASSERT_EQ(recorder.start(folder), std::nullopt);
  const auto start = Clock::now();
  const auto later = feed(recorder, small_stream(), 0, 15, start);
  ASSERT_TRUE(wait_until([&] { return recorder.status().state == RecorderState::recording; }));
  fs::remove_all(folder);
  feed(recorder, small_stream(), 15, 60, later);
  ASSERT_TRUE(wait_until([&] { return recorder.status().state == RecorderState::idle; }));
  EXPECT_FALSE(recorder.active());
  const RecorderStatus status = recorder.status();
  EXPECT_EQ(status.error, "Recording stopped: the folder " + folder.string() + " was removed");
  EXPECT_TRUE(status.finished.empty());
  EXPECT_TRUE(recorder.stop().empty()) << "it stopped on its own";
}

// More waiting than the limit: the recording stops on its own and keeps what it wrote.
TEST(Recorder, StopsOnItsOwnWhenTheDiskCannotKeepUp) {
  TemporaryFolder folder;
  Recorder recorder(RecorderOptions{.queue_limit = 64 * 1024, .wall_clock = nullptr});
  ASSERT_EQ(recorder.start(folder.path()), std::nullopt);
  const auto start = Clock::now();
  const auto later = feed(recorder, small_stream(), 0, 15, start);
  ASSERT_TRUE(wait_until([&] { return recorder.status().seconds > 0.4; }));
  const std::vector<std::uint8_t> too_much(100 * 1024, 0);
  recorder.video(
      protocol::build_video_frame({.timestamp = 15, .key_frame = false, .sequence = 15}, too_much),
      later);
  EXPECT_FALSE(recorder.active()) << "nothing more is taken at once";
  ASSERT_TRUE(wait_until([&] { return recorder.status().state == RecorderState::idle; }));
  const RecorderStatus status = recorder.status();
  EXPECT_EQ(status.error,
            "Recording stopped: the disk could not keep up with the stream (more than 64 KiB "
            "waited to be written)");
  ASSERT_EQ(status.finished.size(), 1u);
  expect_playable(status.finished[0], 320, 240, 0.5, 15);
  EXPECT_TRUE(recorder.stop().empty()) << "it stopped on its own";
}

// Named as the user sees it: the stop time, "-2", "-3" when taken; an existing file is never
// replaced; ".part" while written.
TEST(Recorder, NamesFilesByTheStopTimeWithoutReplacingAny) {
  using namespace std::chrono;
  const system_clock::time_point when = sys_days{2025y / March / 7} + 9h + 41min + 5s + 123ms;
  EXPECT_EQ(recording_file_name(when), "kelvane-2025-03-07T09-41-05.mp4");
  EXPECT_EQ(recording_file_name(sys_days{1999y / December / 31} + 23h + 59min + 59s + 999ms),
            "kelvane-1999-12-31T23-59-59.mp4");

  TemporaryFolder folder;
  const fs::path taken = folder.path() / "kelvane-2025-03-07T09-41-05.mp4";
  std::ofstream(taken) << "someone else's file";
  Recorder recorder(RecorderOptions{.wall_clock = [&] { return when; }});
  for (const char* expected :
       {"kelvane-2025-03-07T09-41-05-2.mp4", "kelvane-2025-03-07T09-41-05-3.mp4"}) {
    ASSERT_EQ(recorder.start(folder.path()), std::nullopt);
    feed(recorder, small_stream(), 0, 30, Clock::now());
    ASSERT_TRUE(wait_until([&] { return recorder.status().state == RecorderState::recording; }));
    EXPECT_EQ(recorder.status().writing, folder.path() / "kelvane-2025-03-07T09-41-05.mp4.part");
    const auto files = recorder.stop();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, folder.path() / expected);
  }
  EXPECT_EQ(read_text(taken), "someone else's file");
}

}  // namespace
}  // namespace kelvane_viewer_lib::recording
