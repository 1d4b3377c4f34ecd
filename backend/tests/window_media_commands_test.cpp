// The window's own sound and recordings, through the commands the page calls. Without a window the
// page plays and records and the commands say so; with the windowless host (what KV_PICTURE=native
// gives the headless bridge) the demo agent's real sound goes to a sound output on a private
// PulseAudio server and no longer reaches get_frame, and recordings are written from the stream
// into real files that ffprobe reads back.
#include "commands/picture.h"
#include "commands/recording.h"
#include "commands/sound.h"
#include "commands/stream.h"
#include "picture/windowless_host.h"
#include "protocol/messages.h"
#include "session/session_state.h"
#include "sound/sound_output.h"
#include "support/base64.h"
#include "support/command_runner.h"
#include "support/demo_agent_online.h"
#include "support/demo_server_process.h"
#include "support/media_probe.h"
#include "support/pulse_server.h"
#include "support/stream_log.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>

namespace kelvane_viewer_lib {
namespace {

using nlohmann::json;
using test_support::run_command;
using test_support::StreamLog;
namespace fs = std::filesystem;
namespace recording = commands::recording;
namespace sound = commands::sound;
namespace stream = commands::stream;

// Reads `read` until `done` holds (20 s at most); the last value read.
template <typename Read, typename Done>
json when(Read read, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto now = read();
    if (done(now) || std::chrono::steady_clock::now() > deadline) return now;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

json sound_state() { return run_command(sound::get_sound_state()).value; }
json recording_state() { return run_command(recording::get_recording_state()).value; }

using testing::TemporaryFolder;

TEST(WindowMediaWithoutWindow, TheCommandsSayThePagePlaysAndRecords) {
  picture::install_picture_host(nullptr, {false, "no window"});
  const auto set = run_command(sound::set_sound(true, 0.5));
  EXPECT_FALSE(set.ok);
  EXPECT_EQ(set.error, "No sound in this window");
  EXPECT_TRUE(sound_state().is_null());
  session::SessionState state;
  const auto start = run_command(recording::start_recording(state, "/tmp"));
  EXPECT_FALSE(start.ok);
  EXPECT_EQ(start.error, "No recording in this window");
  EXPECT_EQ(run_command(recording::stop_recording()).error, "No recording in this window");
  EXPECT_TRUE(recording_state().is_null());
  // No window, no folder chooser.
  EXPECT_EQ(run_command(recording::choose_folder("/tmp")).error, "No folder chooser in this window");
}

class WindowMedia : public ::testing::Test {
 protected:
  void SetUp() override { picture::install_picture_host(&host_, {true, "test"}); }
  void TearDown() override {
    sound::replace_sound_output(nullptr);
    picture::install_picture_host(nullptr, {false, "no window"});
  }
  picture::WindowlessHost host_;
};

TEST_F(WindowMedia, RefusesAVolumeOutsideZeroToOneAndARecordingWithoutAStream) {
  sound::replace_sound_output(kelvane_viewer_lib::sound::make_pulse_output("test", "unix:/nonexistent/native"));
  for (const double volume : {-0.01, 1.01, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()}) {
    const auto set = run_command(sound::set_sound(false, volume));
    EXPECT_FALSE(set.ok) << volume;
    EXPECT_EQ(set.error, "volume must be a number from 0 to 1") << volume;
  }
  ASSERT_TRUE(run_command(sound::set_sound(true, 0)).ok);
  const auto state = when(sound_state, [](const json& s) { return !s["connecting"].get<bool>(); });
  EXPECT_EQ(state["muted"], true);
  EXPECT_EQ(state["volume"], 0.0);
  // Nothing listens there: the window says why it plays nothing.
  EXPECT_EQ(state["available"], false);
  EXPECT_EQ(state["reason"], "no sound server (Connection refused)");

  session::SessionState no_stream;
  const auto start = run_command(recording::start_recording(no_stream, "/tmp"));
  EXPECT_FALSE(start.ok);
  EXPECT_EQ(start.error, "Not connected");
}

// A live session with the demo's media agent: real H.264 at 640x360 and its chime, 48 kHz stereo.
class WindowMediaSession : public WindowMedia {
 protected:
  void SetUp() override {
    WindowMedia::SetUp();
    sound::replace_sound_output(kelvane_viewer_lib::sound::make_pulse_output("test", pulse_.address()));
    token_ = server_.login();
    ASSERT_TRUE(test_support::wait_for_demo_agent(server_, token_));
    StreamLog::instance().clear();
    const auto started =
        run_command(stream::start_stream(state_, server_.url(), token_, server_.create_session(token_)));
    ASSERT_TRUE(started.ok) << started.error;
  }
  void TearDown() override {
    run_command(stream::stop_stream(state_));
    EXPECT_TRUE(StreamLog::instance().wait_for_readers_to_end());
    WindowMedia::TearDown();
  }

  // Starts a recording into `folder` and waits until its file is being written.
  json record_into(const fs::path& folder) {
    const auto started = run_command(recording::start_recording(state_, folder.string()));
    EXPECT_TRUE(started.ok) << started.error;
    EXPECT_EQ(started.value, json({{"state", "waiting"}}));
    return when(recording_state, [](const json& s) { return s["state"] == "recording"; });
  }

  testing::PulseServer pulse_;
  testing::DemoServerProcess server_{{"--agent", "media", "--video", "640x360@30", "--test-control",
                                      "--password-iterations", "1000"}};
  std::string token_;
  session::SessionState state_;
};

TEST_F(WindowMediaSession, TheWindowPlaysTheSoundAndThePageGetsNone) {
  testing::MonitorRecording heard(pulse_);
  const auto playing = when(sound_state, [](const json& s) { return s["played"].get<int>() >= 25; });
  EXPECT_EQ(playing["available"], true);
  EXPECT_EQ(playing["sample_rate"], 48000);
  EXPECT_EQ(playing["channels"], 2);
  EXPECT_GE(playing["played"].get<int>(), 25);
  // Half a second of the chime reached the sound server's sink.
  ASSERT_TRUE(heard.wait_for_frames(24000));
  const auto samples = heard.samples();
  EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](float s) { return std::fabs(s) > 0.01f; }));

  // The page gets neither the sound nor the picture: only what is left (the cursor).
  for (int i = 0; i < 30; ++i) {
    const auto frame = run_command(stream::get_frame(state_));
    ASSERT_TRUE(frame.value.is_string());
    const auto type = testing::from_base64(frame.value.get<std::string>()).at(0);
    EXPECT_NE(type, protocol::kAudioFrame);
    EXPECT_NE(type, protocol::kVideoFrame);
  }

  // Muted: what arrives is dropped and counted; the setting reads back.
  ASSERT_TRUE(run_command(sound::set_sound(true, 0.25)).ok);
  const auto before = sound_state()["dropped_muted"].get<int>();
  const auto muted = when(sound_state, [&](const json& s) { return s["dropped_muted"].get<int>() >= before + 10; });
  EXPECT_EQ(muted["muted"], true);
  EXPECT_EQ(muted["volume"], 0.25);
  EXPECT_GE(muted["dropped_muted"].get<int>(), before + 10);
}

TEST_F(WindowMediaSession, RecordsThePictureAndTheSoundIntoAFileThatPlays) {
  TemporaryFolder folder;
  const auto recording = record_into(folder.path());
  ASSERT_EQ(recording["state"], "recording");
  EXPECT_TRUE(recording["writing"].get<std::string>().starts_with(folder.path().string()));
  // One recording at a time.
  const auto again = run_command(recording::start_recording(state_, folder.path().string()));
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, "Already recording");
  when(recording_state, [](const json& s) { return s["seconds"].get<double>() >= 1.5; });

  const auto stopped = run_command(recording::stop_recording());
  ASSERT_TRUE(stopped.ok) << stopped.error;
  ASSERT_EQ(stopped.value["files"].size(), 1u);
  const fs::path file = stopped.value["files"][0]["path"].get<std::string>();
  EXPECT_EQ(file.parent_path(), folder.path());
  EXPECT_TRUE(file.filename().string().starts_with("kelvane-"));
  EXPECT_EQ(file.extension(), ".mp4");

  const auto probed = testing::probe_media(file);
  ASSERT_EQ(probed.run.status, 0) << probed.run.err;
  ASSERT_NE(probed.stream("video"), nullptr);
  EXPECT_EQ(probed.stream("video")->codec, "h264");
  EXPECT_EQ(probed.stream("video")->width, 640);
  EXPECT_EQ(probed.stream("video")->height, 360);
  ASSERT_NE(probed.stream("audio"), nullptr);
  EXPECT_EQ(probed.stream("audio")->codec, "aac");
  EXPECT_GE(probed.duration, 1.4);
  EXPECT_EQ(testing::decode_media(file).err, "");
  // Idle again; nothing to stop.
  EXPECT_EQ(recording_state()["state"], "idle");
  EXPECT_TRUE(run_command(recording::stop_recording()).value.is_null());
}

TEST_F(WindowMediaSession, ALostConnectionFinishesTheRecordingAndSaysWhy) {
  TemporaryFolder folder;
  ASSERT_EQ(record_into(folder.path())["state"], "recording");
  when(recording_state, [](const json& s) { return s["seconds"].get<double>() >= 1; });

  server_.viewer_close("reset");
  const auto ended = when(recording_state, [](const json& s) { return s["state"] == "idle" && s["files"].size() == 1; });
  EXPECT_EQ(ended["stopped"], json({{"cause", "connection_lost"}, {"text", "Recording stopped: the connection was lost"}}));
  ASSERT_EQ(ended["files"].size(), 1u);
  const auto probed = testing::probe_media(ended["files"][0]["path"].get<std::string>());
  ASSERT_EQ(probed.run.status, 0) << probed.run.err;
  EXPECT_NE(probed.stream("video"), nullptr);
  EXPECT_GE(probed.duration, 0.9);
}

TEST_F(WindowMediaSession, LeavingTheScreenFinishesTheRecordingWithoutANotice) {
  TemporaryFolder folder;
  ASSERT_EQ(record_into(folder.path())["state"], "recording");
  ASSERT_TRUE(run_command(stream::stop_stream(state_)).ok);
  const auto ended = when(recording_state, [](const json& s) { return s["state"] == "idle" && s["files"].size() == 1; });
  EXPECT_TRUE(ended["stopped"].is_null());
  ASSERT_EQ(ended["files"].size(), 1u);
  EXPECT_EQ(testing::probe_media(ended["files"][0]["path"].get<std::string>()).run.status, 0);
}

// The recorder's refusals reach the page in its own words (recorder_test has each of them).
TEST_F(WindowMediaSession, AFolderThatCannotTakeTheFileIsRefusedInTheRecordersWords) {
  TemporaryFolder folder;
  const fs::path missing = folder.path() / "missing";
  const auto started = run_command(recording::start_recording(state_, missing.string()));
  EXPECT_FALSE(started.ok);
  EXPECT_EQ(started.error, "The recordings folder " + missing.string() + " does not exist");
  EXPECT_EQ(recording_state()["state"], "idle");
}

}  // namespace
}  // namespace kelvane_viewer_lib
