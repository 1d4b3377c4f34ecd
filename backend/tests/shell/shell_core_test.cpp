/*
 * Tests the shell's separate decisions: which command names get through, how the start-up thread
 * reports, how the embedded page is served, and how rendering, picture path and window position
 * are chosen. Command tests go through call(), which hands a name to route_command and waits on a
 * future. Page tests compress a small page in memory and pass its file table to serve_page_file or
 * build_app_context. The choice and placement tests check tables of inputs row by row.
 */
#include "shell/app_context.h"
#include "shell/command_gate.h"
#include "shell/content_policy.h"
#include "shell/page_server.h"
#include "shell/picture_choice.h"
#include "shell/rendering_choice.h"
#include "shell/startup_thread.h"
#include "shell/window_placement.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <sstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::shell {
namespace {

// ---- command gate -------------------------------------------------------------------------------

// Collects the one answer a call gets, from whichever thread gives it.
struct Answer {
  // Shared, so that a responder still held elsewhere keeps the promise alive after get() has given
  // up and this object is gone.
  std::shared_ptr<std::promise<bridge::Outcome>> promise = std::make_shared<std::promise<bridge::Outcome>>();
  std::future<bridge::Outcome> future = promise->get_future();
  bridge::Responder responder() {
    return [p = promise](bridge::Outcome outcome) { p->set_value(std::move(outcome)); };
  }
  // Works once per Answer, since future.get() empties the future. The limit turns a missing answer
  // into a failure instead of a hang.
  bridge::Outcome get() {
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      throw std::runtime_error("no answer");
    return future.get();
  }
};

bridge::Outcome call(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
  // Built on the first call and reused by later ones, so the tests in one process share a
  // dispatcher made from a default session state.
  static const bridge::Dispatcher dispatcher{session::SessionState{}};
  Answer answer;
  route_command(dispatcher, name, std::move(args), answer.responder());
  return answer.get();
}

// Names are refused both with the plugin: prefix and as a bare group|operation pair; the prefix
// with nothing after it is refused as well.
TEST(CommandGate, RefusesShellAndPluginOperations) {
  for (const char* name : {"plugin:shell|open", "plugin:window|close", "plugin:event|listen", "window|set_title",
                           "webview|print", "event|emit", "app|version", "menu|new", "tray|new",
                           "path|resolve_directory", "image|new", "resources|close", "plugin:"}) {
    SCOPED_TRACE(name);
    auto outcome = call(name, {{"path", "https://example.org"}});
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, std::string("Command ") + name + " not allowed by ACL");
  }
}

// A bar in the name is not enough for a refusal: shell|open is merely unknown, while
// plugin:shell|open is refused. Lookup is exact, so Login does not match login. The empty name
// leaves two spaces in the message, between "Command" and "not found".
TEST(CommandGate, UnknownNamesAreNotFound) {
  for (const char* name : {"nope", "", "Login", "get_frame_", "windows", "shell|open"}) {
    SCOPED_TRACE(name);
    auto outcome = call(name);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, std::string("Command ") + name + " not found");
  }
}

TEST(CommandGate, TheApplicationsCommandsPassThroughBesideRefusals) {
  EXPECT_FALSE(call("plugin:shell|open").ok);
  for (const char* name : {"get_frame", "get_remote_stats", "get_remote_clipboard"}) {
    SCOPED_TRACE(name);
    auto outcome = call(name, {{"unrelated", 1}});
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(outcome.value.is_null());
  }
  auto missing = call("login");
  // rfind from position 0 can match at the start only, so this is a prefix test; the text after
  // the colon is left open.
  EXPECT_EQ(missing.error.rfind("invalid args `serverUrl` for command `login`: ", 0), 0u) << missing.error;
}

// ---- start-up thread ----------------------------------------------------------------------------

TEST(StartupThread, RunsOnANamedThreadWithAnEightMebibyteStack) {
  // Written by the new thread and read here without a lock, which needs run_on_startup_thread to
  // return only after the body has ended.
  std::size_t stack_size = 0;
  std::array<char, 16> name{};
  pthread_t thread{};
  auto run = run_on_startup_thread("ctx-builder", kStartupStackSize, [&] {
    thread = pthread_self();
    pthread_attr_t attributes;
    // A failed ASSERT leaves just the lambda, not the test; stack_size then stays 0 and the size
    // check below fails too.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack_size);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), name.data(), name.size());
  });
  EXPECT_TRUE(run.created);
  EXPECT_FALSE(run.failure);
  EXPECT_EQ(stack_size, 8388608u);
  EXPECT_STREQ(name.data(), "ctx-builder");
  EXPECT_FALSE(pthread_equal(thread, pthread_self()));
}

// An exception that leaves a thread's function ends the process, so it has to be caught on that
// thread and its text carried back in failure.
TEST(StartupThread, ReportsWhatTheBodyThrew) {
  auto run = run_on_startup_thread("ctx-builder", kStartupStackSize,
                                   [] { throw std::runtime_error("the embedded page has no /index.html"); });
  EXPECT_TRUE(run.created);
  EXPECT_EQ(run.failure, "the embedded page has no /index.html");
}

TEST(StartupThread, ReportsAThreadThatCannotBeCreated) {
  bool ran = false;
  auto run = run_on_startup_thread("ctx-builder", 1, [&] { ran = true; });  // below PTHREAD_STACK_MIN
  EXPECT_FALSE(run.created);
  EXPECT_FALSE(ran);
}

// ---- application context and page server --------------------------------------------------------

std::vector<unsigned char> brotli(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Holds the capacity on entry to BrotliEncoderCompress and the number of bytes written
  // afterwards, which is what the buffer is cut to.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small page stored as the executable stores it.
struct FixturePage {
  std::string html = "<!doctype html><script type=module src=/assets/app.js></script>";
  std::string script = "console.log('page');";
  std::vector<unsigned char> html_br = brotli(html);
  std::vector<unsigned char> script_br = brotli(script);
  // Each entry is path, stored bytes, stored length and decompressed length. The pointers go into
  // html_br and script_br, so those must be declared first, and a copied FixturePage would still
  // point into the original's buffers.
  std::vector<assets::EmbeddedFile> files = {
      {"/index.html", html_br.data(), html_br.size(), html.size()},
      {"/assets/app.js", script_br.data(), script_br.size(), script.size()},
  };
};

const std::array<unsigned char, 4096> kIcon{};

TEST(PageServer, ServesDecompressedFilesWithTheRequestedPathsType) {
  FixturePage page;
  // The path /session/abc has no entry in the file table and is still answered with the index page
  // as text/html.
  const std::tuple<const char*, const std::string*, const char*> cases[] = {
      {"/", &page.html, "text/html"},
      {"/assets/app.js", &page.script, "text/javascript"},
      {"/session/abc", &page.html, "text/html"},
  };
  for (const auto& [path, body, type] : cases) {
    SCOPED_TRACE(path);
    auto response = serve_page_file(page.files, path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, *body);
    EXPECT_EQ(response->content_type, type);
    using Header = std::pair<std::string, std::string>;
    EXPECT_EQ(response->headers, (std::vector<Header>{
                                     {"Content-Type", type},
                                     {"Content-Security-Policy", std::string(page_content_policy())},
                                 }));
  }
}

// The policy the window sends, directive by directive.
std::map<std::string, std::vector<std::string>> directives_of(std::string_view policy) {
  // Splits on semicolons, then on blanks: "img-src 'self'; media-src 'self'" gives two names with
  // one source each.
  std::map<std::string, std::vector<std::string>> directives;
  std::istringstream parts{std::string(policy)};
  for (std::string part; std::getline(parts, part, ';');) {
    std::istringstream words(part);
    std::string name;
    if (!(words >> name)) continue;
    EXPECT_FALSE(directives.contains(name)) << name << " twice: only the first would count";
    auto& sources = directives[name];
    for (std::string source; words >> source;) sources.push_back(source);
  }
  return directives;
}

TEST(PageServer, ThePolicyAllowsOnlyThePagesOwnOrigin) {
  auto directives = directives_of(page_content_policy());
  using Sources = std::vector<std::string>;
  // operator[] adds an empty list for an absent directive, so a missing one shows up as a failed
  // comparison. The names tested with contains below must not be looked up this way first.
  EXPECT_EQ(directives["default-src"], Sources{"'none'"});
  for (const char* name : {"script-src", "style-src", "img-src", "media-src", "connect-src"})
    EXPECT_EQ(directives[name], Sources{"'self'"}) << name;
  // Nothing that would let a script in by another way.
  for (const char* name : {"script-src-elem", "script-src-attr", "style-src-elem", "style-src-attr", "worker-src"})
    EXPECT_FALSE(directives.contains(name)) << name;
}

// Two kinds of damage: an intact stream whose recorded size is one too large, and a stream cut in
// half under its correct size. Both must give no response instead of partial text.
TEST(PageServer, ACorruptFileIsNotServed) {
  FixturePage page;
  page.files[1].size += 1;  // recorded size no longer matches the stream
  EXPECT_FALSE(serve_page_file(page.files, "/assets/app.js"));
  page.script_br.resize(page.script_br.size() / 2);
  page.files[1] = {"/assets/app.js", page.script_br.data(), page.script_br.size(), page.script.size()};
  EXPECT_FALSE(serve_page_file(page.files, "/assets/app.js"));
}

TEST(AppContext, HoldsTheFixedIdentityAndWindow) {
  FixturePage page;
  AppContext context = build_app_context(page.files, kIcon);
  EXPECT_EQ(context.identity.product_name, "Orvanta");
  EXPECT_EQ(context.identity.version, "0.1.0");
  EXPECT_EQ(context.identity.identifier, "com.orvanta.viewer");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "Orvanta");
  EXPECT_EQ(context.window.width, 1200);
  EXPECT_EQ(context.window.height, 800);
  EXPECT_EQ(context.root_address(), "kelvane://app/");
  EXPECT_EQ(context.page.size(), 2u);
}

TEST(AppContext, RefusesAPageThatCannotBeServed) {
  FixturePage page;
  std::vector<assets::EmbeddedFile> without_index = {page.files[1]};
  EXPECT_THROW(build_app_context(without_index, kIcon), std::runtime_error);
  // The index is listed again but no longer matches its recorded size, so building the context
  // must check its content, not just look for its path.
  page.files[0].size = 3;
  EXPECT_THROW(build_app_context(page.files, kIcon), std::runtime_error);
}

// ---- rendering choice ---------------------------------------------------------------------------

TEST(RenderingChoice, GlOnlyWhereAGpuDrawsUnlessTheSettingSaysOtherwise) {
  struct Row {
    const char* name;
    RenderingFacts facts;
    bool accelerated;
  };
  // The facts are the setting, whether software GL is forced, and whether there is a GPU. A
  // setting of on or off outranks the other two; without one, acceleration needs a GPU and no
  // forced software GL.
  const std::vector<Row> rows = {
      {"a GPU", {std::nullopt, false, true}, true},
      {"no render node", {std::nullopt, false, false}, false},
      {"software GL forced despite a GPU", {std::nullopt, true, true}, false},
      {"setting on without a GPU", {"on", true, false}, true},
      {"setting off with a GPU", {"off", false, true}, false},
      {"an unknown setting is ignored", {"maybe", false, true}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const RenderingChoice choice = choose_rendering(row.facts);
    EXPECT_EQ(choice.accelerated, row.accelerated);
    EXPECT_FALSE(choice.reason.empty());
  }
}

// ---- picture path -------------------------------------------------------------------------------

TEST(PictureChoice, SettingDecidesElseTheWindowDrawsThePicture) {
  struct Row {
    const char* name;
    std::optional<std::string> setting;
    bool native;
    std::string log_line;
  };
  // Of these settings, page alone turns native drawing off; gpu gives the same result as no
  // setting.
  const std::vector<Row> rows = {
      {"native asked", "native", true, "Picture: native"},
      {"page asked", "page", false, "Picture: page (KV_PICTURE=page)"},
      {"nothing said", std::nullopt, true, "Picture: native"},
      {"an unknown setting is ignored", "gpu", true, "Picture: native"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto path = choose_picture_path(row.setting);
    EXPECT_EQ(path.native, row.native);
    EXPECT_EQ(picture_log_line(path), row.log_line);
  }
}

// ---- window placement ---------------------------------------------------------------------------

struct PlacementCase {
  const char* what;
  ScreenRect frame;
  bool reachable;
};

class WindowPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

// Two monitors side by side, the right one lower and smaller: 1920x1080 at 0,0 and 1280x1024 at
// 1920,200.
const std::vector<ScreenRect> kTwoMonitors = {{0, 0, 1920, 1080}, {1920, 200, 1280, 1024}};

TEST_P(WindowPlacementTest, RestoresOnlyWhereTheTitleBarCanBeGrabbed) {
  EXPECT_EQ(reachable_on(GetParam().frame, kTwoMonitors), GetParam().reachable) << GetParam().what;
}

// At x -1140 a window 1200 wide ends at 60, too little to grab, while x -1080 leaves 120, which is
// enough; the width needed lies between the two. At y 1060 just 20 rows remain above the bottom
// edge at 1080. Only the title bar counts: the frame at 2200,20 reaches down into the second
// monitor, which starts at y 200, and is still refused.
INSTANTIATE_TEST_SUITE_P(
    Monitors, WindowPlacementTest,
    ::testing::Values(PlacementCase{"inside the first monitor", {100, 100, 1200, 800}, true},
                      PlacementCase{"on the second monitor", {2000, 300, 1000, 700}, true},
                      PlacementCase{"across both, its title bar on the first", {1500, 50, 1200, 800}, true},
                      PlacementCase{"above the second monitor's top, beside the first", {2200, 20, 800, 600}, false},
                      PlacementCase{"left of every monitor", {-1300, 100, 1200, 800}, false},
                      PlacementCase{"only 60 px of its title bar on the first", {-1140, 100, 1200, 800}, false},
                      PlacementCase{"120 px of its title bar on the first", {-1080, 100, 1200, 800}, true},
                      PlacementCase{"below every monitor", {100, 1300, 1200, 800}, false},
                      PlacementCase{"title bar cut by the bottom edge", {100, 1060, 1200, 800}, false},
                      PlacementCase{"a monitor that was unplugged", {3500, 100, 1200, 800}, false}));

// The parameterised tests are registered as Monitors/WindowPlacementTest, so this plain TEST can
// use the base name without mixing fixture classes in one suite.
TEST(WindowPlacementTest, NoMonitorsMeansNoPosition) {
  EXPECT_FALSE(reachable_on({0, 0, 800, 600}, {}));
}

TEST(WindowPlacementTest, SizesOutsideTheSaneRangeAreNotRestored) {
  EXPECT_TRUE(restorable_size(900, 650));
  // Both limits are inclusive: the smallest passes as a width and the largest as a height, while
  // one step beyond either is refused.
  EXPECT_TRUE(restorable_size(kSmallestRestoredSize, kLargestRestoredSize));
  EXPECT_FALSE(restorable_size(kSmallestRestoredSize - 1, 600));
  EXPECT_FALSE(restorable_size(800, 0));
  EXPECT_FALSE(restorable_size(-800, 600));
  EXPECT_FALSE(restorable_size(800, kLargestRestoredSize + 1));
}

}  // namespace
}  // namespace kelvane_viewer_lib::shell
