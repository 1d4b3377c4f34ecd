#include "protocol/media_messages.h"
#include "sound/pulse_library.h"
#include "sound/sound_output.h"
#include "support/log_capture.h"
#include "support/pulse_server.h"

#include <gtest/gtest.h>

#include <pulse/sample.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace kelvane_viewer_lib::sound {
namespace {

using protocol::Bytes;
using testing::MonitorRecording;
using testing::PulseServer;
using Clock = std::chrono::steady_clock;

constexpr const char* kLogTarget = "kelvane_viewer_lib::sound";
constexpr std::size_t kRecordedRate = PulseServer::kRate;
// A frame of the recording counts as sound above this (a tone at 0.5 comes this close to zero in
// a few samples per second only).
constexpr float kSoundingAbove = 1e-3f;

// libpulse takes its cookie from PULSE_COOKIE when that names a file, and otherwise makes one in
// the user's home: a file of the tests' own keeps the home as it was. Set while the process has a
// single thread, before any player connects.
class PrivatePulseCookie : public ::testing::Environment {
 public:
  void SetUp() override {
    path_ =
        std::filesystem::temp_directory_path() / ("kv-pulse-cookie-" + std::to_string(getpid()));
    std::random_device random;
    std::ofstream cookie(path_, std::ios::binary);
    for (int i = 0; i < 256; ++i) cookie.put(static_cast<char>(random() & 0xFF));
    cookie.close();
    setenv("PULSE_COOKIE", path_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PULSE_COOKIE");
    std::filesystem::remove(path_);
  }

 private:
  std::filesystem::path path_;
};
[[maybe_unused]] ::testing::Environment* const kPrivatePulseCookie =
    ::testing::AddGlobalTestEnvironment(new PrivatePulseCookie);

bool process_maps(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(library) != std::string::npos;
}

// A server string where no server listens.
std::string address_nobody_listens_on() {
  return "unix:" + (std::filesystem::temp_directory_path() /
                    ("kv-no-sound-server-" + std::to_string(getpid())) / "native")
                       .string();
}

// Waits for `condition` (checked every few milliseconds); whether it came true in time.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool settled(const SoundOutput& output) {
  return wait_until([&] { return !output.figures().connecting; });
}

// A sine on one channel; level 0 is silence. Starting at an eighth of a period, the first sample
// is not zero, so a recording shows where the sound begins.
struct Tone {
  double frequency = 0;
  double level = 0;
};

// `frames` of interleaved samples, one tone per channel, from frame `first` of the tones on.
std::vector<float> tone_samples(std::uint32_t rate, const std::vector<Tone>& tones,
                                std::size_t first, std::size_t frames) {
  std::vector<float> samples;
  samples.reserve(frames * tones.size());
  for (std::size_t frame = first; frame < first + frames; ++frame) {
    for (const Tone& tone : tones) {
      const double phase =
          2 * std::numbers::pi * tone.frequency * static_cast<double>(frame) / rate;
      samples.push_back(static_cast<float>(tone.level * std::sin(phase + std::numbers::pi / 4)));
    }
  }
  return samples;
}

// The tones as the agent sends them: 20 ms messages, `count` of them.
std::vector<Bytes> tone_messages(std::uint32_t rate, const std::vector<Tone>& tones,
                                 std::size_t count) {
  const std::size_t frames = rate / 50;
  std::vector<Bytes> messages;
  for (std::size_t i = 0; i < count; ++i) {
    const auto samples = tone_samples(rate, tones, i * frames, frames);
    messages.push_back(
        protocol::build_audio_frame(rate, static_cast<std::uint16_t>(tones.size()), samples));
  }
  return messages;
}

std::vector<Bytes> stereo_tone(std::size_t count, double frequency = 440, double level = 0.5) {
  return tone_messages(48000, {{frequency, level}, {frequency, level}}, count);
}

void hand(SoundOutput& output, const Bytes& message) {
  output.play(message, std::chrono::system_clock::now());
}

// Hands the messages as the agent sends them, one every 20 ms, the first `at_once` together.
void play_in_real_time(SoundOutput& output, const std::vector<Bytes>& messages,
                       std::size_t at_once = 1) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i >= at_once) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(20) * (i - at_once + 1));
    }
    hand(output, messages[i]);
  }
}

// Waits until the recording has gone on long enough after now to hold everything handed so far
// (the player keeps no more than 150 ms queued).
void wait_played_out(const MonitorRecording& recording) {
  ASSERT_TRUE(recording.wait_for_frames(recording.frames() + kRecordedRate / 2));
}

std::vector<float> channel_of(const std::vector<float>& interleaved, std::size_t channel) {
  std::vector<float> samples;
  for (std::size_t i = channel; i < interleaved.size(); i += PulseServer::kChannels) {
    samples.push_back(interleaved[i]);
  }
  return samples;
}

bool sounding(const std::vector<float>& interleaved, std::size_t frame) {
  return std::abs(interleaved[frame * 2]) > kSoundingAbove ||
         std::abs(interleaved[frame * 2 + 1]) > kSoundingAbove;
}

std::size_t sounding_frames(const std::vector<float>& interleaved) {
  std::size_t count = 0;
  for (std::size_t frame = 0; frame < interleaved.size() / 2; ++frame) {
    count += sounding(interleaved, frame) ? 1 : 0;
  }
  return count;
}

std::size_t first_sounding_frame(const std::vector<float>& interleaved) {
  for (std::size_t frame = 0; frame < interleaved.size() / 2; ++frame) {
    if (sounding(interleaved, frame)) return frame;
  }
  return interleaved.size() / 2;
}

double median(std::vector<double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                   values.end());
  return values[values.size() / 2];
}

// The level of each 20 ms window of one channel that lies wholly inside the sound, in order.
std::vector<double> window_levels(const std::vector<float>& interleaved, std::size_t channel) {
  constexpr std::size_t kWindow = kRecordedRate / 50;
  const auto samples = channel_of(interleaved, channel);
  std::vector<double> levels;
  for (std::size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
    // A tone passes zero for a sample now and then; a gap or the silence around is longer.
    std::size_t silent_run = 0;
    std::size_t longest_silent_run = 0;
    double energy = 0;
    for (std::size_t i = start; i < start + kWindow; ++i) {
      silent_run = sounding(interleaved, i) ? 0 : silent_run + 1;
      longest_silent_run = std::max(longest_silent_run, silent_run);
      energy += double{samples[i]} * samples[i];
    }
    if (longest_silent_run <= 4) levels.push_back(std::sqrt(energy / kWindow));
  }
  return levels;
}

// The frequency of one channel from the median period between its rising zero crossings (so a
// gap in the sound or its ends do not count), and its level as the median of its windows'.
struct Measured {
  double frequency = 0;
  double level = 0;
};

Measured measure(const std::vector<float>& interleaved, std::size_t channel) {
  const auto samples = channel_of(interleaved, channel);
  std::vector<double> crossings;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      crossings.push_back(static_cast<double>(i - 1) +
                          samples[i - 1] / (samples[i - 1] - samples[i]));
    }
  }
  std::vector<double> periods;
  for (std::size_t i = 1; i < crossings.size(); ++i) {
    periods.push_back(crossings[i] - crossings[i - 1]);
  }
  return {.frequency = static_cast<double>(kRecordedRate) / median(periods),
          .level = median(window_levels(interleaved, channel))};
}

bool logged(const testing::LogCapture& capture, const std::string& message) {
  const auto lines = capture.lines();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const auto& line) { return line.message == message; });
}

std::size_t times_logged(const testing::LogCapture& capture, const std::string& message) {
  const auto lines = capture.lines();
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const auto& line) { return line.message == message; }));
}

// First: the library must not be mapped before.
TEST(PulseLibrary, IsMappedOnlyOnceAPlayerIsMade) {
  EXPECT_FALSE(process_maps("/libpulse.so")) << "libpulse is mapped before any player was made";

  const auto output = make_pulse_output("kv-sound-test", address_nobody_listens_on());
  EXPECT_TRUE(process_maps("/libpulse.so"));
  std::string why;
  EXPECT_NE(load_pulse(&why), nullptr) << why;
  EXPECT_TRUE(why.empty());
}

TEST(SoundOutput, PlaysTheSamplesItIsGivenInTheirFormat) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::vector<Tone> sent;
    Tone left, right;   // as recorded
    bool same_samples;  // the server plays the very samples sent (no conversion on the way)
  };
  const Tone a440{440, 0.5};
  const Case cases[] = {
      {"440 Hz on both channels, 48 kHz stereo", 48000, {a440, a440}, a440, a440, true},
      {"1 kHz on the right channel only", 48000, {{}, {1000, 0.5}}, {}, {1000, 0.5}, true},
      {"440 Hz at 44.1 kHz mono, converted by the server", 44100, {a440}, a440, a440, false},
  };
  PulseServer server;
  testing::LogCapture log(kLogTarget);
  const auto output = make_pulse_output("kv-sound-test", server.address());
  ASSERT_TRUE(wait_until([&] { return output->figures().available; }));

  std::uint64_t handed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MonitorRecording recording(server);
    const auto messages = tone_messages(c.rate, c.sent, 50);  // a second
    // Three at once: the beginning plays without a gap, whatever the machine's load.
    play_in_real_time(*output, messages, 3);
    handed += messages.size();
    const SoundFigures figures = output->figures();
    EXPECT_EQ(figures.sample_rate, c.rate);
    EXPECT_EQ(figures.channels, c.sent.size());
    wait_played_out(recording);
    ASSERT_TRUE(wait_until([&] { return output->figures().played == handed; }));
    EXPECT_EQ(output->figures().received, handed);

    const auto recorded = recording.samples();
    const std::size_t start = first_sounding_frame(recorded);
    ASSERT_LT(start, recorded.size() / 2) << "nothing was heard";
    if (c.same_samples) {
      const auto sent = tone_samples(c.rate, c.sent, 0, 3 * c.rate / 50);
      ASSERT_GE(recorded.size(), start * 2 + sent.size());
      for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_NEAR(recorded[start * 2 + i], sent[i], 1e-6) << "sample " << i;
      }
    }
    for (std::size_t channel = 0; channel < 2; ++channel) {
      SCOPED_TRACE(channel == 0 ? "left" : "right");
      const Tone expected = channel == 0 ? c.left : c.right;
      const auto samples = channel_of(recorded, channel);
      if (expected.level == 0) {
        EXPECT_LT(*std::max_element(samples.begin(), samples.end(),
                                    [](float a, float b) { return std::abs(a) < std::abs(b); }),
                  1e-6);
        continue;
      }
      const Measured measured = measure(recorded, channel);
      EXPECT_NEAR(measured.frequency, expected.frequency, 2.0);
      EXPECT_NEAR(measured.level, expected.level / std::numbers::sqrt2, 0.02);
    }
  }
  EXPECT_TRUE(logged(log, "Sound: playing through the sound server (48000 Hz, 2 channels)"));
  EXPECT_TRUE(logged(log, "Sound: playing through the sound server (44100 Hz, 1 channels)"));

  // The last messages handed, oldest first, with the times they were received and handed.
  const SoundFigures figures = output->figures();
  EXPECT_EQ(figures.dropped_catch_up + figures.dropped_invalid + figures.dropped_muted +
                figures.dropped_unavailable,
            0u);
  ASSERT_EQ(figures.recent.size(), 64u);
  EXPECT_EQ(figures.recent.back().number, handed);
  for (std::size_t i = 0; i < figures.recent.size(); ++i) {
    if (i > 0) {
      EXPECT_EQ(figures.recent[i].number, figures.recent[i - 1].number + 1);
    }
    EXPECT_GE(figures.recent[i].handed_wall_us, figures.recent[i].received_wall_us);
  }
}

TEST(SoundOutput, VolumeIsAGainOnTheSamples) {
  PulseServer server;
  const auto output = make_pulse_output("kv-sound-test", server.address());
  ASSERT_TRUE(wait_until([&] { return output->figures().available; }));
  MonitorRecording recording(server);
  const auto messages = stereo_tone(60);
  const std::vector<Bytes> full(messages.begin(), messages.begin() + 30);
  const std::vector<Bytes> half(messages.begin() + 30, messages.end());
  play_in_real_time(*output, full, 3);
  output->set_volume(0.5);
  EXPECT_EQ(output->figures().volume, 0.5);
  play_in_real_time(*output, half);
  wait_played_out(recording);

  const auto levels = window_levels(recording.samples(), 0);
  ASSERT_GE(levels.size(), 40u);
  const double before = median({levels.begin(), levels.begin() + 15});
  const double after = median({levels.end() - 15, levels.end()});
  EXPECT_NEAR(before, 0.5 / std::numbers::sqrt2, 0.02);
  EXPECT_NEAR(after / before, 0.5, 0.01);

  // Clamped to 0..1; not a number leaves it as it was.
  output->set_volume(7);
  EXPECT_EQ(output->figures().volume, 1.0);
  output->set_volume(-1);
  EXPECT_EQ(output->figures().volume, 0.0);
  output->set_volume(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(output->figures().volume, 0.0);
}

TEST(SoundOutput, MuteDropsMessagesAndSilencesWhatIsQueued) {
  PulseServer server;
  const auto output = make_pulse_output("kv-sound-test", server.address());
  ASSERT_TRUE(wait_until([&] { return output->figures().available; }));
  MonitorRecording recording(server);
  // Silence first, so the stream is playing when the sound comes.
  play_in_real_time(*output, stereo_tone(5, 440, 0));
  ASSERT_TRUE(wait_until([&] { return output->figures().played == 5; }));

  // 80 ms at once, then muted at once: what the server still held of it is not heard.
  const auto burst = stereo_tone(4);
  for (const Bytes& message : burst) hand(*output, message);
  output->set_muted(true);
  EXPECT_TRUE(output->figures().muted);
  play_in_real_time(*output, stereo_tone(20));
  output->set_muted(false);
  play_in_real_time(*output, stereo_tone(10));
  wait_played_out(recording);

  const SoundFigures figures = output->figures();
  EXPECT_EQ(figures.dropped_muted, 20u);
  EXPECT_EQ(figures.played, 5u + 4u + 10u);
  const std::size_t heard = sounding_frames(recording.samples());
  const std::size_t message_frames = kRecordedRate / 50;
  EXPECT_GE(heard, 10 * message_frames * 99 / 100) << "the sound after unmuting was not all heard";
  EXPECT_LE(heard, 13 * message_frames)
      << "more than the device's own buffer of the burst was heard";
}

TEST(SoundOutput, SteadyMessagesNeverDropAndABurstIsCutToTheQueueLimit) {
  PulseServer server;
  const auto output = make_pulse_output("kv-sound-test", server.address());
  ASSERT_TRUE(wait_until([&] { return output->figures().available; }));
  MonitorRecording recording(server);

  play_in_real_time(*output, stereo_tone(75));
  SoundFigures figures = output->figures();
  EXPECT_EQ(figures.dropped_catch_up, 0u);
  EXPECT_LE(figures.queued_ms, 150.0);

  // A second of sound at once, as after a stall of the network.
  for (const Bytes& message : stereo_tone(50)) hand(*output, message);
  figures = output->figures();
  EXPECT_GT(figures.dropped_catch_up, 30u);
  EXPECT_EQ(figures.played + figures.dropped_catch_up, 125u);
  EXPECT_LE(figures.queued_ms, 150.0);
  const std::uint64_t dropped_by_burst = figures.dropped_catch_up;

  // Steady again: dropped until the queue is back at the target lead, then all played.
  play_in_real_time(*output, stereo_tone(25));
  figures = output->figures();
  EXPECT_LE(figures.dropped_catch_up - dropped_by_burst, 6u);
  ASSERT_EQ(figures.recent.size(), 64u);
  EXPECT_EQ(figures.recent.back().number, 150u);
  EXPECT_EQ(figures.recent[figures.recent.size() - 15].number, 136u)
      << "the last 15 were not all played";
  wait_played_out(recording);

  // What was handed is what was heard, and no more.
  const double heard = static_cast<double>(sounding_frames(recording.samples()));
  const double handed = static_cast<double>(output->figures().played * (kRecordedRate / 50));
  EXPECT_NEAR(heard / handed, 1.0, 0.01);
}

TEST(SoundOutput, WithoutAServerOrADeviceItStaysSilentAndSaysWhy) {
  struct Case {
    const char* name;
    std::optional<PulseServer::Sink> server;  // nothing: no server at all
    std::string reason;
  };
  const Case cases[] = {
      {"nothing listens at the address", std::nullopt, "no sound server (Connection refused)"},
      {"a server without a device", PulseServer::Sink::none, "no sound device on the sound server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PulseServer> server;
    if (c.server) server.emplace(*c.server);
    testing::LogCapture log(kLogTarget);
    const auto output = make_pulse_output("kv-sound-test",
                                          server ? server->address() : address_nobody_listens_on());
    ASSERT_TRUE(settled(*output));
    SoundFigures figures = output->figures();
    EXPECT_FALSE(figures.available);
    EXPECT_EQ(figures.unavailable_reason, c.reason);

    for (const Bytes& message : stereo_tone(3)) hand(*output, message);
    figures = output->figures();
    EXPECT_EQ(figures.received, 3u);
    EXPECT_EQ(figures.dropped_unavailable, 3u);
    EXPECT_EQ(figures.played, 0u);

    // Tried again at the end of a session: the same answer, not logged again.
    output->session_ended();
    ASSERT_TRUE(settled(*output));
    hand(*output, stereo_tone(1).front());
    figures = output->figures();
    EXPECT_EQ(figures.unavailable_reason, c.reason);
    EXPECT_EQ(figures.dropped_unavailable, 4u);
    EXPECT_EQ(times_logged(log, "Sound: none (" + c.reason + ")"), 1u);
  }
}

TEST(SoundOutput, AServerThatGoesAwayMidPlayLeavesItSilentUntilTriedAgain) {
  PulseServer server;
  testing::LogCapture log(kLogTarget);
  const auto output = make_pulse_output("kv-sound-test", server.address());
  ASSERT_TRUE(wait_until([&] { return output->figures().available; }));
  play_in_real_time(*output, stereo_tone(10));
  ASSERT_TRUE(wait_until([&] { return output->figures().played == 10; }));

  server.kill();
  const auto messages = stereo_tone(500);
  std::size_t next = 0;
  ASSERT_TRUE(wait_until([&] {
    if (next < messages.size()) hand(*output, messages[next++]);
    return !output->figures().available;
  }));
  for (int i = 0; i < 3; ++i) hand(*output, messages.front());
  SoundFigures figures = output->figures();
  const std::string reason = "the sound server went away (Connection terminated)";
  EXPECT_EQ(figures.unavailable_reason, reason);
  EXPECT_GE(figures.dropped_unavailable, 3u);
  EXPECT_EQ(figures.received,
            figures.played + figures.dropped_unavailable + figures.dropped_catch_up);
  EXPECT_EQ(times_logged(log, "Sound: none (" + reason + ")"), 1u);

  server.start();
  output->session_ended();
  ASSERT_TRUE(wait_until([&] { return output->figures().available; }));
  const std::uint64_t played = output->figures().played;
  play_in_real_time(*output, stereo_tone(5));
  EXPECT_TRUE(wait_until([&] { return output->figures().played == played + 5; }));
}

TEST(SoundOutput, InvalidMessagesAreCountedAndNotPlayed) {
  const auto loud = tone_samples(48000, {{440, 0.5}, {440, 0.5}}, 0, 960);
  const Bytes valid = protocol::build_audio_frame(48000, 2, loud);
  auto with_header = [&](std::uint32_t rate, std::uint16_t channels, std::size_t sample_bytes) {
    Bytes message = protocol::build_audio_frame(rate, channels, {});
    message.insert(message.end(), valid.begin() + 7,
                   valid.begin() + 7 + static_cast<std::ptrdiff_t>(sample_bytes));
    return message;
  };
  Bytes another_type = valid;
  another_type[0] = 0x01;
  struct Case {
    const char* name;
    Bytes message;
  };
  const Case cases[] = {
      {"empty", {}},
      {"shorter than 7 bytes", Bytes(valid.begin(), valid.begin() + 6)},
      {"another type byte", another_type},
      {"no channels", with_header(48000, 0, 960 * 8)},
      {"more channels than the server mixes", with_header(48000, PA_CHANNELS_MAX + 1, 960 * 8)},
      {"sample rate 0", with_header(0, 2, 960 * 8)},
      {"sample rate above the server's limit", with_header(PA_RATE_MAX + 1, 2, 960 * 8)},
      {"no samples", with_header(48000, 2, 0)},
      {"less than one whole frame", with_header(48000, 2, 7)},
  };
  PulseServer server;
  const auto output = make_pulse_output("kv-sound-test", server.address());
  ASSERT_TRUE(wait_until([&] { return output->figures().available; }));
  MonitorRecording recording(server);
  std::uint64_t invalid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hand(*output, c.message);
    EXPECT_EQ(output->figures().dropped_invalid, ++invalid);
  }
  // Bytes past the last whole frame are left out; the frames play.
  Bytes ragged = valid;
  ragged.insert(ragged.end(), {0x00, 0x00, 0x80});
  hand(*output, ragged);
  ASSERT_TRUE(wait_until([&] { return output->figures().played == 1; }));
  wait_played_out(recording);

  const SoundFigures figures = output->figures();
  EXPECT_EQ(figures.received, invalid + 1);
  EXPECT_EQ(figures.sample_rate, 48000u);
  EXPECT_NEAR(static_cast<double>(sounding_frames(recording.samples())), 960.0, 10.0);
}

}  // namespace
}  // namespace kelvane_viewer_lib::sound
