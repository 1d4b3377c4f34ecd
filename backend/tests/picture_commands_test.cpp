// The picture commands and where video goes. Without a window the page draws the picture and the
// commands say so; with the windowless host (what KV_PICTURE=native gives the headless bridge) the
// backend decodes the demo agent's real H.264, video no longer reaches get_frame, and everything
// else still does.
#include "commands/picture.h"
#include "commands/picture_state.h"
#include "commands/stream.h"
#include "picture/windowless_host.h"
#include "protocol/media_messages.h"
#include "session/session_state.h"
#include "support/base64.h"
#include "support/command_runner.h"
#include "support/demo_agent_online.h"
#include "support/demo_server_process.h"
#include "support/stream_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace kelvane_viewer_lib {
namespace {

using test_support::run_command;
using test_support::StreamLog;
using nlohmann::json;
namespace pictures = commands::picture;
namespace stream = commands::stream;

// The shape in which the page sends rectangles. The figures give areas back in the same shape, so
// a test can compare them with another call of this.
json rect(double x, double y, double width, double height) {
  return {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

// Sets an area that is shown, with defaults for a scale of 1 and nothing floating above the
// picture, so that a test names just the parts it is about.
commands::Outcome set_area(json box, json clip, double device_scale = 1, json floating = json::array()) {
  return run_command(pictures::set_picture_area(true, std::move(box), std::move(clip), device_scale,
                                                false, std::move(floating)));
}

// Runs the commands with no host installed. The reason given here is the one get_picture_path has
// to pass on to the page. The leading `::` picks GoogleTest's namespace, since plain `testing` in
// here also names the project's own helpers.
class PagePath : public ::testing::Test {
 protected:
  void SetUp() override { picture::install_picture_host(nullptr, {false, "no window"}); }
};

TEST_F(PagePath, TheCommandsSayThePageDrawsAndRefuseAnArea) {
  const auto path = run_command(pictures::get_picture_path());
  ASSERT_TRUE(path.ok);
  EXPECT_EQ(path.value.dump(), R"({"path":"page","reason":"no window"})");
  const auto set = set_area(rect(0, 0, 640, 360), rect(0, 0, 800, 600));
  EXPECT_FALSE(set.ok);
  EXPECT_EQ(set.error, "No native picture in this window");
  const auto figures = run_command(pictures::get_picture_figures());
  ASSERT_TRUE(figures.ok);
  EXPECT_TRUE(figures.value.is_null());
}

// The page's decoder reports to the page path's rules; without a stream they still answer (the
// agent is not known to answer key-frame requests: behind takes 2 s).
TEST_F(PagePath, TheDecodersReportsAreCheckedAndAnsweredByThePagePathsRules) {
  // The counters belong to the process and not to a test, so they may already be above zero. The
  // checks at the end compare with these values instead of fixed numbers.
  const auto before = run_command(pictures::get_picture_state()).value;
  struct Case {
    double waiting;
    double oldest_wait_ms;
    const char* error;
    bool behind;
  };
  // Behind takes more than 5 waiting and an oldest wait of at least 2000 ms, both at once: 5 are
  // not behind even after 1e9 ms, and 6 are at 2000 but not at 1999. 1e300 fits no integer type,
  // so the figures must be compared as doubles and not cast first.
  const Case cases[] = {
      {-1, 0, "waiting must be a number of at least 0", false},
      {6, -0.5, "oldest_wait_ms must be a number of at least 0", false},
      {5, 1e9, nullptr, false},
      {6, 1999, nullptr, false},
      {6, 2000, nullptr, true},
      {1e300, 1e300, nullptr, true},
  };
  for (const auto& c : cases) {
    const auto outcome = run_command(pictures::report_decoder_backlog(c.waiting, c.oldest_wait_ms));
    SCOPED_TRACE(::testing::Message() << c.waiting << " waiting for " << c.oldest_wait_ms << " ms");
    if (c.error) {
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.error, c.error);
    } else {
      ASSERT_TRUE(outcome.ok) << outcome.error;
      EXPECT_EQ(outcome.value.dump(), json({{"behind", c.behind}}).dump());
    }
  }
  const auto failed = run_command(pictures::report_decoder_failed("Decoding error."));
  ASSERT_TRUE(failed.ok);
  EXPECT_EQ(failed.value, true);

  const auto after = run_command(pictures::get_picture_state()).value;
  // Two rows of the table, 6 waiting for 2000 ms and 1e300 for 1e300 ms, were answered with
  // behind, and each counts once. The refused rows and those not behind must leave the counter
  // alone.
  EXPECT_EQ(after["behind"].get<int>(), before["behind"].get<int>() + 2);
  EXPECT_EQ(after["decoder_failures"].get<int>(), before["decoder_failures"].get<int>() + 1);
  EXPECT_EQ(after["waiting_for_key_frame"], true);
  std::vector<std::string> keys;
  for (const auto& [key, value] : after.items()) keys.push_back(key);
  // Checks the order of the members as well as their names. The list is not alphabetical, as
  // nlohmann's default sorted object would give it, so a member added, renamed or moved in the
  // command's answer fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"waiting_for_key_frame", "waited_ms", "waits", "skipped", "broken_chain",
                                            "behind", "decoder_failures", "wait_durations_ms"}));
}

// Installs a host that lives inside the fixture. Only its address is handed over, so TearDown has
// to replace it before the fixture, and host_ with it, is destroyed.
class NativeHost : public ::testing::Test {
 protected:
  void SetUp() override { picture::install_picture_host(&host_, {true, "test"}); }
  void TearDown() override { picture::install_picture_host(nullptr, {false, "no window"}); }

  json figures() { return run_command(pictures::get_picture_figures()).value; }

  picture::WindowlessHost host_;
};

TEST_F(NativeHost, AnAreaIsCheckedMemberByMemberAndReadBack) {
  struct Case {
    json box;
    json clip;
    double device_scale;
    json floating;
    const char* error;
  };
  json too_many = json::array();
  // One rectangle above the limit of 32. Each is valid on its own, so only their number can be the
  // reason for the refusal.
  for (int i = 0; i < 33; ++i) too_many.push_back(rect(i, 0, 1, 1));
  // Each row has a single fault, and the error names the member by its path, with list positions
  // counted from 0: in the row for `floating[1].height` the first rectangle is complete and the
  // second lacks its height.
  const Case cases[] = {
      {{{"x", 0}, {"y", 0}, {"height", 10}}, rect(0, 0, 1, 1), 1, json::array(), "box.width is missing"},
      {rect(0, 0, 10, 10), rect(0, 0, 10, -1), 1, json::array(), "clip.height must be a number of at least 0"},
      {{{"x", "0"}, {"y", 0}, {"width", 1}, {"height", 1}}, rect(0, 0, 1, 1), 1, json::array(),
       "box.x must be a number"},
      {rect(0, 0, 10, 10), rect(0, 0, 10, 10), 0, json::array(), "device_scale must be above 0 and at most 16"},
      {rect(0, 0, 10, 10), rect(0, 0, 10, 10), 1, json::array({rect(0, 0, 1, 1), {{"x", 0}, {"y", 0}, {"width", 1}}}),
       "floating[1].height is missing"},
      {rect(0, 0, 10, 10), rect(0, 0, 10, 10), 1, json::array({7}), "floating[0] must be a map"},
      {rect(0, 0, 10, 10), rect(0, 0, 10, 10), 1, json::array({rect(0, 0, -2, 1)}),
       "floating[0].width must be a number of at least 0"},
      {rect(0, 0, 10, 10), rect(0, 0, 10, 10), 1, too_many, "floating has more than 32 rectangles"},
  };
  for (const auto& c : cases) {
    const auto outcome = set_area(c.box, c.clip, c.device_scale, c.floating);
    EXPECT_FALSE(outcome.ok) << c.error;
    EXPECT_EQ(outcome.error, c.error);
  }

  // Positions may be negative, as for a picture scrolled partly out of view, while negative sizes
  // are refused above. The fractions -40.5, 52.5 and 1.25 are exact in binary, so the values read
  // back can be compared for equality.
  const auto set = set_area(rect(-40.5, 12, 1280, 720), rect(0, 48, 1200, 752), 1.25,
                            json::array({rect(500, 48, 400, 52.5), rect(1000, 600, 180, 140)}));
  ASSERT_TRUE(set.ok) << set.error;
  EXPECT_EQ(set.value, true);
  // `auto` makes a copy here; a reference would point into the temporary that figures() returns
  // and dangle after this line.
  const auto area = figures()["area"];
  EXPECT_EQ(area["shown"], true);
  EXPECT_EQ(area["box"], rect(-40.5, 12, 1280, 720));
  EXPECT_EQ(area["clip"], rect(0, 48, 1200, 752));
  EXPECT_EQ(area["device_scale"], 1.25);
  EXPECT_EQ(area["floating"], json::array({rect(500, 48, 400, 52.5), rect(1000, 600, 180, 140)}));
}

// A live session with the demo's media agent, whose picture is real H.264 at 640x360.
class NativeSession : public NativeHost {
 protected:
  // The host is in place before the stream starts, and the agent is online before a session is
  // created. After a fatal failure in here GoogleTest skips the test body but still calls
  // TearDown, which then stops a stream that may never have started.
  void SetUp() override {
    NativeHost::SetUp();
    token_ = server_.login();
    ASSERT_TRUE(test_support::wait_for_demo_agent(server_, token_));
    StreamLog::instance().clear();
    const auto started = run_command(stream::start_stream(state_, server_.url(), token_,
                                                          server_.create_session(token_)));
    ASSERT_TRUE(started.ok) << started.error;
  }
  void TearDown() override {
    run_command(stream::stop_stream(state_));
    // The readers must have ended before the host is taken away, as they could still be handing it
    // video. EXPECT and not ASSERT, so that the host is removed even when the wait fails.
    EXPECT_TRUE(StreamLog::instance().wait_for_readers_to_end());
    NativeHost::TearDown();
  }

  // Waits until the figures satisfy `done` (10 s at most); the last figures read.
  template <typename Done>
  json figures_when(Done done) {
    // Running out of time is not reported here: the caller gets the last figures either way and
    // has to check them itself. `done` is asked before the clock, so figures that satisfy it count
    // even when read late.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto now = figures();
      if (done(now) || std::chrono::steady_clock::now() > deadline) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The type bytes of the next `count` messages from get_frame.
  std::vector<int> next_types(int count) {
    std::vector<int> types;
    for (int i = 0; i < count; ++i) {
      auto frame = run_command(stream::get_frame(state_));
      // An answer that is not a string carries no message, so the list can end up shorter than
      // `count`; callers have to check its size.
      if (!frame.value.is_string()) break;
      types.push_back(testing::from_base64(frame.value.get<std::string>()).at(0));
    }
    return types;
  }

  // Started with the fixture, so each test has a server of its own before SetUp logs in. The video
  // size given here is the one the decoded figures must show.
  testing::DemoServerProcess server_{{"--agent", "media", "--video", "640x360@30", "--test-control",
                                      "--password-iterations", "1000"}};
  std::string token_;
  // Declared after the server and therefore destroyed before it; the host, a member of the base
  // class, goes last.
  session::SessionState state_;
};

TEST_F(NativeSession, TheBackendDecodesTheVideoAndThePageGetsWhatTheWindowDoesNotTake) {
  // Waiting for several pictures shows that decoding goes on past the first key frame.
  const auto decoded = figures_when([](const json& f) { return f["decoded"].get<int>() >= 10; });
  EXPECT_GE(decoded["decoded"].get<int>(), 10);
  EXPECT_EQ(decoded["width"], 640);
  EXPECT_EQ(decoded["height"], 360);
  // The windowless host has nothing to draw on, so pictures are decoded but none is painted.
  EXPECT_EQ(decoded["painted"], 0);
  EXPECT_EQ(decoded["waiting_for_key_frame"], false);

  // The window plays the sound too: neither video nor sound among 60 messages (the cursor's).
  const auto types = next_types(60);
  // Fatal, because the zero counts below would also hold for an empty list. The cursor count then
  // shows that messages still flow through get_frame.
  ASSERT_EQ(types.size(), 60u);
  EXPECT_EQ(std::count(types.begin(), types.end(), protocol::kVideoFrame), 0);
  EXPECT_EQ(std::count(types.begin(), types.end(), protocol::kAudioFrame), 0);
  EXPECT_GT(std::count(types.begin(), types.end(), protocol::kCursorUpdate), 0);

  // The picture's state is the window decoder's: its figures' waits, a picture moving.
  const auto state = run_command(pictures::get_picture_state()).value;
  EXPECT_EQ(state["waiting_for_key_frame"], false);
  EXPECT_EQ(state["waited_ms"], 0);
  EXPECT_EQ(state["waits"], figures()["waits"]);
}

}  // namespace
}  // namespace kelvane_viewer_lib
