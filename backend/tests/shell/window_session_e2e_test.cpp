// The viewer's real window against the demo server, driven through WebKitWebDriver under Xvfb
// with the page's own controls: signing in on the sign-in screen, the machine list, and a session
// with the media agent's live H.264 picture decoded and drawn by the web view.
#include "shell/webdriver_session.h"
#include "support/condition_wait.h"
#include "support/demo_agent_online.h"
#include "support/demo_server_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvane_viewer_lib::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The machine is slow and shared: every wait is generous, and none is a pass condition by itself.
using test_support::kPatience;

// The media agent's picture in these tests.
constexpr int kVideoWidth = 960;
constexpr int kVideoHeight = 540;

// A digest of a canvas's pixels: its size, a hash of every pixel, and how many colours it holds
// (up to 64).
constexpr const char* kCanvasDigestScript = R"JS(
const canvas = document.querySelector(`[data-testid="${arguments[0]}"]`);
if (!canvas || canvas.width === 0 || canvas.height === 0) return null;
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
let hash = 0;
const colours = new Set();
for (let i = 0; i < data.length; i += 4) {
  hash = (Math.imul(hash, 31) + data[i] + (data[i + 1] << 8) + (data[i + 2] << 16)) | 0;
  if (colours.size < 64) colours.add(data[i] | (data[i + 1] << 8) | (data[i + 2] << 16));
}
return { width: canvas.width, height: canvas.height, hash, colours: colours.size };
)JS";

// Keeps every console error of the page. The page changes screens without loading a new
// document, so this and the status recorder last into the session screen.
constexpr const char* kConsoleErrorRecorder = R"JS(
window.__consoleErrors = [];
const error = console.error.bind(console);
console.error = (...parts) => {
  window.__consoleErrors.push(parts.map((part) => (part instanceof Error ? part.message : String(part))).join(' '));
  error(...parts);
};
)JS";

// The page's end-to-end tests' recorder of every status text the session screen shows, into
// window.__statuses.
std::string status_recorder_script() {
  const char* source = std::getenv("KV_SOURCE_DIR");
  if (!source) throw std::runtime_error("KV_SOURCE_DIR is not set");
  std::ifstream file(fs::path(source) / "web" / "e2e" / "support" / "statusRecorder.js");
  if (!file) throw std::runtime_error("cannot read web/e2e/support/statusRecorder.js");
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A fresh temporary directory, removed with everything in it.
class TempDirectory {
 public:
  TempDirectory() {
    std::string pattern = (fs::temp_directory_path() / "kv-window-session-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
  }
  ~TempDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Calls `probe` until `done` accepts what it returns or `timeout` passes; the last value either way.
json poll(const std::function<json()>& probe, const std::function<bool(const json&)>& done,
          std::chrono::milliseconds timeout = kPatience) {
  return test_support::poll_until(probe, done, timeout);
}

// XPath string literal for text without double quotes.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The application window on a data directory of its own, so it starts signed out and never
// touches the user's local storage. The cache directory (GStreamer's plugin registry, Mesa's
// shader cache) is shared by the windows of one run: cold, both stall the web view's main thread
// for seconds while a session starts.
class SignedOutWindow {
 public:
  // `picture`: KV_PICTURE for the window (who draws the picture); empty leaves the default.
  explicit SignedOutWindow(const fs::path& cache_home, const std::string& picture = {})
      : driver_(environment(data_.path(), cache_home, picture)) {
    driver_.start_session(KV_VIEWER_BINARY, json::array({"--automation"}));
  }

  WebDriver& driver() { return driver_; }

  // Closes the window (the application ends) and starts it again on the same data.
  void restart() {
    driver_.close_window();
    driver_.end_session();
    driver_.start_session(KV_VIEWER_BINARY, json::array({"--automation"}));
  }

  // Keys typed one after the other as the window's own key events (W3C key actions).
  void type_keys(const std::vector<std::string>& keys) {
    json actions = json::array();
    for (const auto& key : keys) {
      actions.push_back({{"type", "keyDown"}, {"value", key}});
      actions.push_back({{"type", "keyUp"}, {"value", key}});
    }
    driver_.perform_actions(json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}}));
  }

  // The first element the XPath finds once it is there; throws when it never comes.
  std::string element(const std::string& xpath) {
    std::optional<std::string> found;
    test_support::wait_for(xpath, [&] { return (found = driver_.find_element("xpath", xpath)).has_value(); });
    return *found;
  }

  std::string input(const std::string& label) {
    return element("//input[@id=//label[normalize-space()=" + quoted(label) + "]/@for]");
  }
  std::string button(const std::string& label) {
    return element("//button[normalize-space()=" + quoted(label) + " or @aria-label=" + quoted(label) + "]");
  }
  std::string text(const std::string& shown) { return element("//*[normalize-space()=" + quoted(shown) + "]"); }

  // Replaces what a field holds by typing, as a user does.
  void fill(const std::string& label, const std::string& value) {
    const auto field = input(label);
    driver_.clear(field);
    driver_.send_keys(field, value);
  }

  json value_of(const std::string& label) {
    json arguments = json::array();
    arguments.push_back({{kElementKey, input(label)}});
    return driver_.execute("return arguments[0].value", arguments);
  }

  // Fills in the sign-in screen and presses its button.
  void sign_in(const std::string& server_url, std::string_view username, std::string_view password) {
    text("Sign in to continue");
    fill("Server URL", server_url);
    fill("Username", std::string(username));
    fill("Password", std::string(password));
    driver_.click(button("Sign In"));
  }

  static constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

 private:
  static std::map<std::string, std::string> environment(const fs::path& data, const fs::path& cache_home,
                                                        const std::string& picture) {
    std::map<std::string, std::string> variables{{"XDG_DATA_HOME", data.string()},
                                                 {"XDG_CACHE_HOME", cache_home.string()},
                                                 {"XDG_CONFIG_HOME", (data / "config").string()},
                                                 {"NO_COLOR", "1"}};
    if (!picture.empty()) variables["KV_PICTURE"] = picture;
    return variables;
  }

  TempDirectory data_;
  WebDriver driver_;
};

// One demo server with its media agent for every test here; the demo account exists from the start.
class WindowSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new DemoServerProcess({"--agent", "media", "--test-control", "--password-iterations", "1000", "--video",
                                     std::to_string(kVideoWidth) + "x" + std::to_string(kVideoHeight) + "@30"});
    cache_home_ = new TempDirectory;
    token_ = new std::string(server_->login());
    if (!test_support::wait_for_demo_agent(*server_, *token_)) {
      throw std::runtime_error("the demo agent never came online");
    }
  }
  static void TearDownTestSuite() {
    delete token_;
    delete cache_home_;
    delete server_;
  }

  // Each test's own window, signed out.
  void SetUp() override { window_ = std::make_unique<SignedOutWindow>(cache_home_->path()); }

  // What the window showed when a test failed, beside the build's test logs.
  void TearDown() override {
    const char* build = std::getenv("KV_BINARY_DIR");
    if (HasFailure() && build && window_) {
      const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
      const fs::path file = fs::path(build) / "Testing" / (std::string(test->name()) + ".png");
      try {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << window_->driver().screenshot_png();
        std::cerr << "the window at the failure: " << file.string() << "\n";
      } catch (const std::exception& error) {
        std::cerr << "no screenshot of the failure: " << error.what() << "\n";
      }
    }
    window_.reset();
  }

  // The machines as the server lists them to the demo account.
  static json server_machines() { return server_->request("GET", "/api/machines", {}, *token_).json(); }

  static inline DemoServerProcess* server_ = nullptr;
  static inline std::string* token_ = nullptr;
  static inline TempDirectory* cache_home_ = nullptr;
  std::unique_ptr<SignedOutWindow> window_;
};

// Signs in, waits until Demo Desktop is listed online, records the statuses the session screen
// shows into window.__statuses, and opens it.
void open_demo_desktop(SignedOutWindow& window, const DemoServerProcess& server) {
  window.sign_in(server.url(), kDemoUser, kDemoPassword);
  const auto online_row = window.element(
      "//*[@data-testid='machine-row'][.//*[normalize-space()='Online']][.//*[normalize-space()='Demo Desktop']]");
  window.driver().execute(status_recorder_script());
  window.driver().click(online_row);
}

// Mouse messages (type 0x04) the agent received with a button pressed (event 1) or released (2),
// as {button, event, y}.
std::vector<std::array<int, 3>> button_messages(const std::vector<std::vector<std::uint8_t>>& received) {
  std::vector<std::array<int, 3>> buttons;
  for (const auto& message : received) {
    if (message.size() == 9 && message[0] == 0x04 && (message[6] == 1 || message[6] == 2)) {
      buttons.push_back({message[5], message[6], message[3] | (message[4] << 8)});
    }
  }
  return buttons;
}

json pointer_actions(json actions) {
  return json::array({{{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", actions}}});
}

// The toolbar hides 3 s after the pointer left the screen's top edge and comes back when the
// pointer comes near that edge: moves the pointer along the top of the screen until the toolbar
// is shown. On a busy machine a slow look can miss those 3 s, so each look moves the pointer
// again.
void show_toolbar(SignedOutWindow& window) {
  test_support::wait_for("the toolbar to come with pointer movement along the top edge", [&] {
    window.driver().perform_actions(pointer_actions(json::array({
        {{"type", "pointerMove"}, {"duration", 0}, {"origin", "viewport"}, {"x", 40}, {"y", 20}},
        {{"type", "pointerMove"}, {"duration", 100}, {"origin", "viewport"}, {"x", 44}, {"y", 24}},
    })));
    return window.driver().execute(
               "return document.querySelector('[data-testid=\"session-toolbar\"]').classList.contains('opacity-100')") ==
           true;
  });
}

// Presses the main button on the middle of the picture, drags onto the toolbar's Mute button and
// lets go there.
void drag_from_picture_onto_the_toolbar(SignedOutWindow& window, const DemoServerProcess& server,
                                        const std::string& session_id) {
  auto& driver = window.driver();
  const std::string element_key = SignedOutWindow::kElementKey;
  const auto canvas = window.element("//*[@data-testid='video-canvas']");
  show_toolbar(window);
  const auto mute = window.button("Mute");
  driver.perform_actions(pointer_actions(json::array({
      {{"type", "pointerMove"}, {"duration", 0}, {"origin", {{element_key, canvas}}}, {"x", 0}, {"y", 0}},
      {{"type", "pointerDown"}, {"button", 0}},
      {{"type", "pointerMove"}, {"duration", 200}, {"origin", {{element_key, mute}}}, {"x", 0}, {"y", 0}},
      {{"type", "pointerUp"}, {"button", 0}},
  })));

  const auto buttons = test_support::poll_until(
      [&] { return button_messages(server.agent_received(0, 0ms, session_id)); },
      [](const auto& seen) { return seen.size() >= 2; });
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0][0], 0);
  EXPECT_EQ(buttons[0][1], 1);
  EXPECT_NEAR(buttons[0][2], 32768, 400);  // the middle of the picture
  EXPECT_EQ(buttons[1][0], 0);
  EXPECT_EQ(buttons[1][1], 2);
  EXPECT_LT(buttons[1][2], buttons[0][2]);  // let go up at the toolbar
  EXPECT_TRUE(driver.find_element("xpath", "//button[@aria-label='Mute']"));  // not switched to "Unmute"
}

// A message type the viewer does not know, so it hands such messages to the page as they came
// (unlike the file transfer's 0x30 to 0x36, which never reach the page).
constexpr std::uint8_t kNumbered = 0x7e;

// Keeps get_frame calls waiting through the window's own message handler, as the page's fetch loop
// does, and takes their answers in the order the calls were made; records the numbers of the
// agent's 0x7E messages (two bytes, little-endian) into window.__numbered.
constexpr const char* kNumberedFetchScript = R"JS(
const [inFlight] = arguments;
const post = (cmd, args = {}) => window.webkit.messageHandlers.kelvane.postMessage({ cmd, args });
window.__numbered = { got: [], ended: false, error: null };
(async () => {
  const waiting = [];
  for (;;) {
    while (waiting.length < inFlight) waiting.push(post('get_frame'));
    const text = await waiting.shift();
    if (text === null) { window.__numbered.ended = true; return; }
    const bytes = atob(text);
    if (bytes.charCodeAt(0) === 0x7e) window.__numbered.got.push(bytes.charCodeAt(1) | (bytes.charCodeAt(2) << 8));
  }
})().catch((error) => { window.__numbered.error = String(error); });
)JS";

// Several get_frame calls waiting at once through the real bridge are answered in the order they
// were made: numbered messages sent by the agent in batches the queue can hold come out complete
// and in order.
TEST(WindowBridge, WaitingGetFrameCallsAnswerInQueueOrder) {
  DemoServerProcess server;
  const auto token = server.login();
  ASSERT_TRUE(test_support::wait_for_demo_agent(server, token));
  const auto session_id = server.create_session(token);
  TempDirectory cache_home;
  SignedOutWindow window(cache_home.path());
  auto& driver = window.driver();
  window.text("Sign in to continue");

  const json started = driver.execute_async(R"JS(
    const [serverUrl, token, sessionId, done] = arguments;
    window.webkit.messageHandlers.kelvane
      .postMessage({ cmd: 'start_stream', args: { serverUrl, token, sessionId } })
      .then(() => done('started'), (error) => done(String(error)));
  )JS", json::array({server.url(), token, session_id}));
  ASSERT_EQ(started, "started");
  ASSERT_TRUE(server.wait_agent_event("key_derived", 1, kPatience, nullptr, session_id));
  driver.execute(kNumberedFetchScript, json::array({16}));  // as many as the page keeps

  constexpr int kBatches = 60;
  constexpr int kBatch = 4;  // within the backend's queue of 5, so nothing is dropped
  int sent = 0;
  for (int batch = 0; batch < kBatches; ++batch) {
    std::vector<std::vector<std::uint8_t>> messages;
    for (int i = 0; i < kBatch; ++i, ++sent) {
      messages.push_back({kNumbered, static_cast<std::uint8_t>(sent & 0xff), static_cast<std::uint8_t>(sent >> 8)});
    }
    server.agent_send(messages, session_id);
    const json count = poll([&] { return driver.execute("return window.__numbered.got.length"); },
                            [&](const json& got) { return got == sent; });
    ASSERT_EQ(count, sent) << driver.execute("return window.__numbered");
  }
  const json numbered = driver.execute("return window.__numbered");
  std::vector<int> expected(sent);
  for (int i = 0; i < sent; ++i) expected[i] = i;
  EXPECT_EQ(numbered["got"], json(expected));
  EXPECT_TRUE(numbered["error"].is_null()) << numbered;

  // Stopping answers every waiting call with null.
  const json stopped = driver.execute_async(R"JS(
    const done = arguments[0];
    window.webkit.messageHandlers.kelvane.postMessage({ cmd: 'stop_stream', args: {} }).then(() => done('stopped'));
  )JS");
  EXPECT_EQ(stopped, "stopped");
  EXPECT_EQ(poll([&] { return driver.execute("return window.__numbered.ended"); },
                 [](const json& ended) { return ended == true; }),
            true);
}

// The page decoding and drawing the picture itself (KV_PICTURE=page, what the headless and
// development bridges always do and the window's fallback): its tests read the page's canvas.
class PagePathWindowSession : public WindowSession {
 protected:
  void SetUp() override { window_ = std::make_unique<SignedOutWindow>(cache_home_->path(), "page"); }
};

TEST_F(WindowSession, TheDemoAccountSignsInAndSeesItsMachinesOnlineFirst) {
  auto& window = *window_;
  auto& driver = window.driver();
  window.text("Sign in to continue");
  const json stored_before = driver.execute("return localStorage.getItem('auth-storage')");
  if (!stored_before.is_null()) {
    EXPECT_EQ(json::parse(stored_before.get<std::string>())["state"]["token"], nullptr) << stored_before;
  }

  window.sign_in(server_->url(), kDemoUser, kDemoPassword);
  window.text("My Computers");

  // Every machine the server lists, online ones first; the count line counts them all.
  const json machines = server_machines();
  ASSERT_TRUE(machines.is_array()) << machines;
  std::size_t online = 0;
  for (const auto& machine : machines) online += machine.at("is_online").get<bool>() ? 1 : 0;
  ASSERT_GE(online, 1u);
  ASSERT_LT(online, machines.size()) << "the demo server lists an offline machine too";
  const std::string count_line = std::to_string(online) + " of " + std::to_string(machines.size()) + " online";
  const auto count_shown = poll(
      [&] { return json(driver.text(window.element("//h2[normalize-space()='My Computers']/following-sibling::p"))); },
      [&](const json& shown) { return shown == count_line; });
  EXPECT_EQ(count_shown, count_line);

  const auto rows = poll(
      [&] {
        return driver.execute(R"JS(
          return [...document.querySelectorAll('[data-testid="machine-row"]')].map((row) => ({
            text: row.innerText, role: row.getAttribute('role'), opacity: getComputedStyle(row).opacity,
            cursor: getComputedStyle(row).cursor }));
        )JS");
      },
      [&](const json& shown) { return shown.size() == machines.size(); });
  ASSERT_EQ(rows.size(), machines.size()) << rows;
  std::size_t row = 0;
  for (const bool want_online : {true, false}) {
    for (const auto& machine : machines) {
      if (machine.at("is_online").get<bool>() != want_online) continue;
      SCOPED_TRACE(machine.dump());
      const auto& shown = rows.at(row++);
      // WebKit ends the row's text with a line break for the trailing glyph; Chromium does not.
      std::string text = shown.at("text").get<std::string>();
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
      const std::string os = machine.value("os_info", "");
      const std::string head = machine.at("machine_name").get<std::string>() + "\n" + (os.empty() ? "Unknown OS" : os);
      EXPECT_TRUE(text.starts_with(head)) << text;
      if (want_online) {
        EXPECT_TRUE(text.ends_with("\nOnline")) << text;
        EXPECT_EQ(text.find("Last seen"), std::string::npos) << text;
        EXPECT_EQ(shown.at("role"), "button");
        EXPECT_EQ(shown.at("cursor"), "pointer");
        EXPECT_EQ(shown.at("opacity"), "1");
      } else {
        EXPECT_TRUE(text.ends_with("\nOffline")) << text;
        if (machine.contains("last_seen") && !machine.at("last_seen").is_null()) {
          EXPECT_TRUE(std::regex_search(text, std::regex(" · Last seen [^\n]*\\d[^\n]*\nOffline$"))) << text;
        }
        EXPECT_EQ(shown.at("role"), nullptr);
        // Dimmed by colour, not faded: the text keeps its contrast.
        EXPECT_EQ(shown.at("opacity"), "1");
      }
    }
  }

  // Signed in: the header names the user, and the sign-in is kept for the next start.
  EXPECT_NE(driver.text(window.element("//header")).find(std::string(kDemoUser)), std::string::npos);
  const json stored = json::parse(driver.execute("return localStorage.getItem('auth-storage')").get<std::string>());
  EXPECT_EQ(stored["state"]["serverUrl"], server_->url());
  EXPECT_EQ(stored["state"]["username"], kDemoUser);
  EXPECT_TRUE(stored["state"]["token"].is_string()) << stored;
}

// Everyday use in the window: "/", a few letters, Down and Enter connect; a star, the recent
// machine and a setting are all there again after a restart.
TEST_F(WindowSession, TheKeyboardAloneConnectsAndMarksAndSettingsSurviveARestart) {
  auto& window = *window_;
  auto& driver = window.driver();
  window.sign_in(server_->url(), kDemoUser, kDemoPassword);
  window.element("//*[@data-testid='machine-row'][.//*[normalize-space()='Online']][.//*[normalize-space()='Demo Desktop']]");
  const auto first_row_name = [&] {
    return driver.execute("const row = document.querySelector('[data-testid=\"machine-row\"] .truncate'); "
                          "return row && row.textContent");
  };

  driver.click(window.button("Star Office Laptop"));
  EXPECT_EQ(poll(first_row_name, [](const json& name) { return name == "Office Laptop"; }), "Office Laptop");
  driver.click(window.element("//a[@aria-label='Settings']"));
  driver.click(window.input("Show the figures panel"));
  driver.click(window.element("//a[@aria-label='Back to my computers']"));
  window.element("//*[@data-testid='machine-row'][.//*[normalize-space()='Demo Desktop']]");

  window.type_keys({"/", "d", "e", "m", "o"});
  const auto shown = poll([&] { return driver.execute("return document.querySelectorAll('[data-testid=\"machine-row\"]').length"); },
                          [](const json& rows) { return rows == 1; });
  ASSERT_EQ(shown, 1);
  window.type_keys({"\uE015", "\uE007"});  // Down, Enter
  const std::regex session_address("^kelvane://app/session/demo-desktop\\?sessionId=[^&]+$");
  const auto address = poll([&] { return json(driver.current_url()); },
                            [&](const json& url) { return std::regex_match(url.get<std::string>(), session_address); });
  ASSERT_TRUE(std::regex_match(address.get<std::string>(), session_address)) << address;
  window.element("//*[@data-testid='session-view']");
  EXPECT_EQ(driver.execute("return document.querySelectorAll('[data-testid=\"figures-panel\"]').length"), 0);

  window.restart();
  // Still signed in: the list, the star on top, the recent machine, the setting.
  EXPECT_EQ(poll(first_row_name, [](const json& name) { return name == "Office Laptop"; }), "Office Laptop");
  driver.click(window.button("Recent"));
  const auto recent = poll(
      [&] { return driver.execute("return [...document.querySelectorAll('[data-testid=\"machine-row\"]')].map((row) => row.querySelector('.truncate').textContent)"); },
      [](const json& names) { return names == json::array({"Demo Desktop"}); });
  EXPECT_EQ(recent, json::array({"Demo Desktop"}));
  driver.click(window.element("//a[@aria-label='Settings']"));
  json arguments = json::array();
  arguments.push_back({{SignedOutWindow::kElementKey, window.input("Show the figures panel")}});
  EXPECT_EQ(driver.execute("return arguments[0].checked", arguments), false);
}

// A loopback port free at the moment, so that a demo server can be started again on the same
// address (the page keeps what it learns per server address).
int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// A machine that gave each direction its own key answers only with a shared key after its agent
// was replaced (the demo server started again on the same address and state with --protocol 1):
// the window holds the picture back and asks; "Connect anyway" shows it with the legacy note.
TEST(WindowDowngrade, AWeakerChannelThanLastTimeIsHeldBackUntilTheUserDecides) {
  TempDirectory work;
  TempDirectory cache;
  const std::vector<std::string> flags = {
      "--listen", "127.0.0.1:" + std::to_string(free_loopback_port()), "--agent", "media",
      "--password-iterations", "1000", "--state-file", (work.path() / "state.json").string(), "--video", "640x360@30"};
  SignedOutWindow window(cache.path());
  auto& driver = window.driver();
  const std::string online_demo =
      "//*[@data-testid='machine-row'][.//*[normalize-space()='Online']][.//*[normalize-space()='Demo Desktop']]";
  const auto held = [&] {
    return driver.execute("const c = document.querySelector('[data-testid=\"video-canvas\"]'); return c && c.dataset.held");
  };
  {
    DemoServerProcess server(flags);
    ASSERT_TRUE(test_support::wait_for_demo_agent(server, server.login()));
    window.sign_in(server.url(), kDemoUser, kDemoPassword);
    driver.click(window.element(online_demo));
    const auto kept = poll([&] { return driver.execute("return localStorage.getItem('kelvane-channel-history')"); },
                           [](const json& text) { return text.is_string() && text.get<std::string>().find("demo-desktop") != std::string::npos; });
    ASSERT_TRUE(kept.is_string()) << kept;
    EXPECT_EQ(held(), "false");
    driver.navigate("kelvane://app/");
    window.element(online_demo);
  }
  std::vector<std::string> older = flags;
  older.insert(older.end(), {"--protocol", "1"});
  DemoServerProcess server(older);
  ASSERT_TRUE(test_support::wait_for_demo_agent(server, server.login()));
  driver.click(window.element(online_demo));

  window.element("//*[@role='alertdialog'][.//*[normalize-space()='This connection is weaker than last time']]");
  EXPECT_EQ(held(), "true");
  driver.click(window.button("Connect anyway"));
  EXPECT_EQ(poll(held, [](const json& value) { return value == "false"; }), "false");
  window.element("//*[@data-testid='legacy-note']");
}

TEST_F(WindowSession, AFailedSignInShowsTheBackendsTextAndKeepsWhatWasTyped) {
  const std::string wrong_password = "not-the-demo-password";
  const json refused = server_->request("POST", "/api/auth/login",
                                        json({{"username", kDemoUser}, {"password", wrong_password}}).dump()).json();
  ASSERT_TRUE(refused.contains("error")) << refused;
  struct Case {
    std::string server_url;
    std::regex shown;
  };
  const Case cases[] = {
      {server_->url(), std::regex("^" + refused["error"].get<std::string>() + "$")},
      {"http://127.0.0.1:1", std::regex("^Connection failed: .+")},
  };

  auto& window = *window_;
  auto& driver = window.driver();
  for (const auto& [server_url, shown] : cases) {
    SCOPED_TRACE(server_url);
    window.sign_in(server_url, kDemoUser, wrong_password);
    // Each attempt's text replaces the one before in the same error box.
    const auto alert = poll([&] { return json(driver.text(window.element("//*[@role='alert']"))); },
                            [&](const json& text) { return std::regex_search(text.get<std::string>(), shown); });
    EXPECT_TRUE(std::regex_search(alert.get<std::string>(), shown)) << alert;
    EXPECT_EQ(window.value_of("Server URL"), server_url);
    EXPECT_EQ(window.value_of("Username"), kDemoUser);
    EXPECT_EQ(window.value_of("Password"), wrong_password);
    EXPECT_FALSE(driver.find_element("xpath", "//*[normalize-space()='My Computers']"));
  }
}

TEST_F(PagePathWindowSession, TheOnlineDemoMachineStreamsLiveVideoIntoTheWindow) {
  auto& window = *window_;
  auto& driver = window.driver();
  window.sign_in(server_->url(), kDemoUser, kDemoPassword);
  const auto online_row = window.element(
      "//*[@data-testid='machine-row'][.//*[normalize-space()='Online']][.//*[normalize-space()='Demo Desktop']]");
  driver.execute(status_recorder_script() + kConsoleErrorRecorder);
  driver.click(online_row);

  const std::regex session_address("^kelvane://app/session/demo-desktop\\?sessionId=[^&]+$");
  const auto address = poll([&] { return json(driver.current_url()); },
                            [&](const json& url) { return std::regex_match(url.get<std::string>(), session_address); });
  ASSERT_TRUE(std::regex_match(address.get<std::string>(), session_address)) << address;

  // The status reaches "Receiving frames" by way of the stream's start.
  const auto statuses = poll([&] { return driver.execute("return window.__statuses"); },
                             [](const json& seen) {
                               for (const auto& status : seen) {
                                 if (status == "Receiving frames" || status.get<std::string>().starts_with("Stream error"))
                                   return true;
                               }
                               return false;
                             });
  // Every text shown is one of these, in this order, ending with "Receiving frames". A text lasts
  // only until the next call answers: when the web view is busy (setting up its decoder and audio)
  // React draws the screen next with a later text, so any step but the last may be skipped.
  const std::vector<std::string> order{"Connecting...", "Decoder ready", "Starting stream...", "Stream connected",
                                       "Receiving frames"};
  std::vector<long> ranks;
  for (const auto& status : statuses) {
    ranks.push_back(std::find(order.begin(), order.end(), status.get<std::string>()) - order.begin());
  }
  EXPECT_TRUE(std::all_of(ranks.begin(), ranks.end(), [&](long rank) { return rank < std::ssize(order); })) << statuses;
  EXPECT_TRUE(std::is_sorted(ranks.begin(), ranks.end())) << statuses;
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "Receiving frames") << statuses;

  // Decoded pictures of the agent's size, with real content, that keep changing: the picture
  // has a clock and a bar that sweeps once a second.
  const auto digest = [&] { return driver.execute(kCanvasDigestScript, json::array({"video-canvas"})); };
  const auto first = poll(digest, [](const json& seen) { return !seen.is_null() && seen["colours"] > 4; });
  ASSERT_FALSE(first.is_null()) << "no picture was drawn";
  EXPECT_EQ(first["width"], kVideoWidth);
  EXPECT_EQ(first["height"], kVideoHeight);
  EXPECT_GT(first["colours"], 4) << first;
  json previous = first;
  for (int change = 0; change < 3; ++change) {
    const auto next = poll(digest, [&](const json& seen) { return !seen.is_null() && seen["hash"] != previous["hash"]; });
    ASSERT_NE(next["hash"], previous["hash"])
        << "the picture stopped changing after " << change << " changes; video path: "
        << driver.execute("return { ...window.__kelvaneSessionMetrics, latencyUs: undefined, decodeUs: undefined }");
    previous = next;
  }

  // The cursor canvas lines up with the picture; the figures show frames arriving.
  EXPECT_EQ(driver.execute("return document.querySelector('[data-testid=\"cursor-canvas\"]').width"), kVideoWidth);
  const auto fps = poll(
      [&] {
        const std::string figures = driver.text(window.element("//*[@data-testid='stream-figures']"));
        std::smatch match;
        return json(std::regex_search(figures, match, std::regex("(\\d+) fps")) ? std::stoi(match[1]) : 0);
      },
      [](const json& value) { return value > 0; });
  EXPECT_GT(fps, 0);

  // The decoder never failed and the fetch loop never faltered. Single refused chunks ("Decode
  // error:") may happen: the backend's 5-place queue drops what arrives while the web view's main
  // thread is busy, and when that was a key frame the decoder refuses deltas until the next one.
  for (const auto& error : driver.execute("return window.__consoleErrors")) {
    const std::string text = error.get<std::string>();
    EXPECT_FALSE(text.starts_with("Decoder error") || text.starts_with("Poll error")) << text;
  }
  for (const auto& status : driver.execute("return window.__statuses")) {
    EXPECT_FALSE(status.get<std::string>().starts_with("Decoder error")) << status;
  }

  // The verification code the window shows is the one the agent computed (and draws on its
  // picture); this agent gives each direction its own key, so no legacy note.
  const std::string session_id = address.get<std::string>().substr(address.get<std::string>().find("sessionId=") + 10);
  const json agent = server_->request("GET", "/test/state?session_id=" + session_id).json();
  ASSERT_TRUE(agent["agent_verification_code"].is_string()) << agent;
  EXPECT_EQ(agent["agent_protocol_version"], 2) << agent;
  const std::string expected_code = "Verify: " + agent["agent_verification_code"].get<std::string>();
  const auto shown_code = poll(
      [&] {
        return driver.execute(R"JS(
          const code = document.querySelector('[data-testid="verification-code"]');
          return code ? code.textContent : null;
        )JS");
      },
      [&](const json& shown) { return shown == expected_code; });
  EXPECT_EQ(shown_code, expected_code);
  EXPECT_EQ(driver.execute("return document.querySelector('[data-testid=\"legacy-note\"]')"), nullptr);

  // A drag from the picture let go over the toolbar is released at the agent, and the toolbar
  // button under the release is not pressed.
  drag_from_picture_onto_the_toolbar(window, *server_, session_id);
  show_toolbar(window);

  // Disconnecting leads back to the list, and the agent's side of the session is closed by the
  // viewer's end.
  driver.click(window.button("Disconnect"));
  window.text("My Computers");
  EXPECT_EQ(driver.current_url(), "kelvane://app/");
  json events;
  ASSERT_TRUE(server_->wait_agent_event("closed", 1, kPatience, &events, session_id)) << events;
  for (const auto& event : events) {
    if (event.value("type", "") == "closed") {
      EXPECT_EQ(event.value("by", ""), "peer") << event;
    }
  }
}

// A dropped connection, as a user meets it: the window connects again by itself on a new session
// and draws the live picture again, without a click. What it says in between ("Stream ended",
// "Stream connected") lasts only as long as the new connection takes to start: when that is
// quicker than the page's next drawing of the screen (the page busy with its first pictures, a
// busy machine), the page goes straight back to "Receiving frames" and those texts are never
// drawn. So the test waits for the new stream itself, and checks that every text the window did
// draw meanwhile is one of a reconnect's.
TEST_F(PagePathWindowSession, ADroppedConnectionComesBackByItselfWithTheLivePicture) {
  auto& window = *window_;
  auto& driver = window.driver();
  open_demo_desktop(window, *server_);
  const auto statuses = [&] { return driver.execute("return window.__statuses"); };
  const auto receiving = [](const json& seen) {
    return std::find(seen.begin(), seen.end(), "Receiving frames") != seen.end();
  };
  ASSERT_TRUE(receiving(poll(statuses, receiving))) << statuses();
  const auto digest = [&] { return driver.execute(kCanvasDigestScript, json::array({"video-canvas"})); };
  ASSERT_FALSE(poll(digest, [](const json& seen) { return !seen.is_null() && seen["colours"] > 4; }).is_null());
  const std::string first_address = driver.current_url();
  // The page's connections so far (the first and every reconnect), and whether it has drawn a
  // picture since the latest began.
  const auto streams = [&] {
    return driver.execute(R"JS(
      const m = window.__kelvaneSessionMetrics;
      const latest = m.streamStartsAtMs[m.streamStartsAtMs.length - 1];
      return { count: m.streamStartsAtMs.length, drawnSince: m.shownAtMs.some((at) => at > latest) };
    )JS");
  };
  ASSERT_EQ(streams()["count"], 1);

  const std::size_t before_drop = statuses().size();
  server_->viewer_close("reset");

  // A new connection, started by the page itself, on a new session named in the address; its
  // pictures are drawn and move.
  const json again = poll(streams, [](const json& seen) { return seen["count"] == 2 && seen["drawnSince"] == true; });
  ASSERT_EQ(again["count"], 2) << "no new connection after the drop: " << statuses();
  ASSERT_EQ(again["drawnSince"], true) << "no picture of the new connection: " << statuses();
  const std::string address = driver.current_url();
  EXPECT_NE(address, first_address);
  EXPECT_TRUE(std::regex_match(address, std::regex("^kelvane://app/session/demo-desktop\\?sessionId=[^&]+$"))) << address;
  json previous = poll(digest, [](const json& seen) { return !seen.is_null(); });
  for (int change = 0; change < 2; ++change) {
    const auto next = poll(digest, [&](const json& seen) { return !seen.is_null() && seen["hash"] != previous["hash"]; });
    ASSERT_NE(next["hash"], previous["hash"]) << "the picture did not come back";
    previous = next;
  }

  // The window says it receives again, and the picture is no longer dimmed.
  window.element("//*[@data-testid='session-view'][@data-status='Receiving frames']");
  EXPECT_EQ(poll([&] { return driver.execute("return document.querySelector('[data-testid=\"video-canvas\"]').dataset.dimmed"); },
                 [](const json& dimmed) { return dimmed == "false"; }),
            "false");
  // What it drew in between is a reconnect's: the end and the attempts before the new stream.
  const json seen = statuses();
  bool connected_again = false;
  for (std::size_t i = before_drop; i < seen.size(); ++i) {
    const std::string status = seen[i].get<std::string>();
    const bool before_new_stream = status == "Stream ended" || status.starts_with("Reconnecting (attempt ");
    const bool new_stream = status == "Stream connected" || status == "Receiving frames" ||
                            status.starts_with("No picture for ");
    EXPECT_TRUE(before_new_stream || new_stream) << status << " in " << seen;
    EXPECT_FALSE(before_new_stream && connected_again) << status << " after the new stream in " << seen;
    connected_again = connected_again || new_stream;
  }
}

// A page busy for a moment (a garbage collection, a resize, a recording starting) with an agent
// that sends a key frame only every 10 s and takes no key-frame requests (protocol version 1): the
// messages that came meanwhile wait for the page, so no picture is lost and the picture moves on
// from where it stopped instead of standing until the next key frame.
TEST(WindowPicture, APageBusyFor1500MsLosesNoPictureWithRareKeyFramesAndNoRequests) {
  DemoServerProcess server({"--agent", "media", "--test-control", "--password-iterations", "1000", "--video",
                            std::to_string(kVideoWidth) + "x" + std::to_string(kVideoHeight) + "@30", "--keyint", "300",
                            "--protocol", "1"});
  TempDirectory cache_home;
  ASSERT_TRUE(test_support::wait_for_demo_agent(server, server.login()));
  SignedOutWindow window(cache_home.path(), "page");
  auto& driver = window.driver();
  window.sign_in(server.url(), kDemoUser, kDemoPassword);
  driver.click(window.element(
      "//*[@data-testid='machine-row'][.//*[normalize-space()='Online']][.//*[normalize-space()='Demo Desktop']]"));

  // The page's own figures, and the video the backend's full queue dropped as the backend counts
  // it now (the page's copy of that count is refreshed only every 2 s).
  constexpr const char* kFigures = R"JS(
    const m = window.__kelvaneSessionMetrics;
    return m ? { shown: m.shownFrames, received: m.receivedFrames, waits: m.keyFrameWaits,
                 broken: m.brokenChainChunks, skipped: m.skippedChunks, missing: m.missingFrames } : null;
  )JS";
  constexpr const char* kQueueDropped = R"JS(
    const done = arguments[0];
    window.webkit.messageHandlers.kelvane.postMessage({ cmd: 'get_connection_stats', args: {} })
      .then((stats) => done(stats === null ? 'no stream' : stats.video_dropped), (error) => done(String(error)));
  )JS";
  const auto figures = [&] {
    json seen = driver.execute(kFigures);
    if (!seen.is_null()) seen["queueDropped"] = driver.execute_async(kQueueDropped);
    return seen;
  };
  const auto drawn_beyond = [](int count) {
    return [count](const json& seen) { return !seen.is_null() && seen["shown"].get<int>() >= count; };
  };
  const json settled = poll(figures, drawn_beyond(30));
  ASSERT_TRUE(drawn_beyond(30)(settled)) << "no live picture: " << settled;
  const json before = figures();
  ASSERT_TRUE(before["queueDropped"].is_number()) << before;

  driver.execute("const start = performance.now(); while (performance.now() - start < 1500) {} return null;");
  // Everything the agent sent while the page was busy has reached the page and been handled: it
  // took in more video messages than the agent sends in those 1.5 s and one more second (30 a
  // second), and drew 30 more pictures.
  constexpr int kSentMeanwhile = 30 * 5 / 2;
  const auto caught_up = [&](const json& seen) {
    return drawn_beyond(before["shown"].get<int>() + 30)(seen) &&
           seen["received"].get<int>() >= before["received"].get<int>() + kSentMeanwhile;
  };
  const json after = poll(figures, caught_up);
  ASSERT_TRUE(caught_up(after)) << "the picture stood still: before " << before << ", after " << after;
  for (const char* figure : {"waits", "broken", "skipped", "missing", "queueDropped"}) {
    EXPECT_EQ(after[figure], before[figure]) << figure << ": before " << before << ", after " << after;
  }
  EXPECT_EQ(driver.execute("return document.querySelector('[data-testid=\"picture-wait\"]')"), nullptr);
}

namespace native {

// The window's own pixels, read back from the X server: the viewer's is the only window on the
// test's display, so it is the largest one shown. Without a window manager its content starts at
// its top-left corner, in the page's CSS pixels at a device scale of 1.
class WindowPixels {
 public:
  WindowPixels() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("no X display (the window tests run under xvfb-run)");
  }
  ~WindowPixels() { XCloseDisplay(display_); }
  WindowPixels(const WindowPixels&) = delete;
  WindowPixels& operator=(const WindowPixels&) = delete;

  // 0xRRGGBB of every `step`-th pixel of the rectangle, row by row.
  std::vector<std::uint32_t> sample(int x, int y, int width, int height, int step = 8) {
    const Window window = viewer_window();
    XImage* image = XGetImage(display_, window, x, y, width, height, AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("XGetImage failed");
    std::vector<std::uint32_t> pixels;
    for (int row = 0; row < height; row += step) {
      for (int column = 0; column < width; column += step) {
        pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row)) & 0xffffff);
      }
    }
    XDestroyImage(image);
    return pixels;
  }

 private:
  Window viewer_window() {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
    Window largest = 0;
    long largest_area = 0;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      const long area = static_cast<long>(attributes.width) * attributes.height;
      if (area > largest_area) {
        largest_area = area;
        largest = children[i];
      }
    }
    if (children) XFree(children);
    if (!largest) throw std::runtime_error("no window is shown");
    return largest;
  }

  Display* display_;
};

std::size_t colours(const std::vector<std::uint32_t>& pixels) {
  std::vector<std::uint32_t> sorted = pixels;
  std::sort(sorted.begin(), sorted.end());
  return static_cast<std::size_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
}

constexpr const char* kPictureFigures =
    "return window.webkit.messageHandlers.kelvane.postMessage({ cmd: 'get_picture_figures', args: {} })";
constexpr const char* kCanvasBox = R"JS(
const box = document.querySelector('[data-testid="video-canvas"]').getBoundingClientRect();
return { x: box.x, y: box.y, width: box.width, height: box.height };
)JS";
// The largest alpha on the page's video canvas: 0 when the page has drawn nothing into it.
constexpr const char* kCanvasAlpha = R"JS(
const canvas = document.querySelector('[data-testid="video-canvas"]');
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
let alpha = 0;
for (let i = 3; i < data.length; i += 4) alpha = Math.max(alpha, data[i]);
return alpha;
)JS";

}  // namespace native

// The window drawing the picture itself, as it does by default: the page decodes and draws
// nothing, and the test reads what the user sees from the X server.
class NativeWindowSession : public WindowSession {
 protected:
  void SetUp() override { window_ = std::make_unique<SignedOutWindow>(cache_home_->path()); }

  json figures() { return window_->driver().execute(native::kPictureFigures); }
};

TEST_F(NativeWindowSession, TheWindowPaintsTheLivePictureWhereThePageSaysAndKeepsItMovingWhileThePageIsBusy) {
  auto& window = *window_;
  auto& driver = window.driver();
  open_demo_desktop(window, *server_);
  window.element("//*[@data-testid='session-view'][@data-status='Receiving frames']");
  EXPECT_EQ(driver.execute("return window.webkit.messageHandlers.kelvane.postMessage({ cmd: 'get_picture_path', args: {} })")["path"],
            "native");

  const auto painted = poll([&] { return figures(); },
                            [](const json& f) { return f.is_object() && f["painted"] > 10 && f["width"] == kVideoWidth; });
  ASSERT_GT(painted["painted"], 10) << painted;
  EXPECT_EQ(painted["height"], kVideoHeight);

  // The page keeps the picture's box, tells the window where it is, and draws nothing into it.
  const auto box_matches = [&](const json&) {
    const json box = driver.execute(native::kCanvasBox);
    const json area = figures()["area"];
    return area["shown"] == true && std::abs(area["box"]["x"].get<double>() - box["x"].get<double>()) < 0.5 &&
           std::abs(area["box"]["width"].get<double>() - box["width"].get<double>()) < 0.5 &&
           std::abs(area["box"]["height"].get<double>() - box["height"].get<double>()) < 0.5;
  };
  poll([] { return json(nullptr); }, box_matches);
  ASSERT_TRUE(box_matches(nullptr)) << figures()["area"] << " against " << driver.execute(native::kCanvasBox);
  EXPECT_EQ(driver.execute(native::kCanvasAlpha), 0);

  // What the window shows in that box is the agent's live picture: many colours, changing.
  const json box = driver.execute(native::kCanvasBox);
  native::WindowPixels screen;
  const auto read_box = [&] {
    return screen.sample(static_cast<int>(box["x"].get<double>()) + 2, static_cast<int>(box["y"].get<double>()) + 2,
                         static_cast<int>(box["width"].get<double>()) - 4, static_cast<int>(box["height"].get<double>()) - 4);
  };
  const auto first = read_box();
  EXPECT_GT(native::colours(first), 8u);
  EXPECT_TRUE(test_support::eventually([&] { return read_box() != first; })) << "the window's picture did not change";

  // A page busy for 1.5 s does not stop the window's picture: the window's pixels keep changing
  // while the page's thread is held, and no video is skipped. The page is held from another thread
  // and notes when the spell began and ended; meanwhile the test notes when it saw the picture
  // change (both on the wall clock).
  const json before = figures();
  auto spell = std::async(std::launch::async, [&] {
    return driver.execute(R"JS(
      const from = Date.now();
      const end = performance.now() + 1500;
      while (performance.now() < end) {}
      return { from, to: Date.now() };
    )JS");
  });
  const auto wall_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  std::vector<std::array<std::int64_t, 2>> changes;  // each read that saw a new picture: its start and end
  auto shown = read_box();
  while (spell.wait_for(20ms) != std::future_status::ready) {
    const auto start = wall_ms();
    auto now_shown = read_box();
    if (now_shown == shown) continue;
    changes.push_back({start, wall_ms()});
    shown = std::move(now_shown);
  }
  const json busy = spell.get();
  const auto while_busy = std::count_if(changes.begin(), changes.end(), [&](const auto& read) {
    return read[0] >= busy["from"].get<std::int64_t>() && read[1] <= busy["to"].get<std::int64_t>();
  });
  EXPECT_GE(while_busy, 2) << "pictures seen while the page was busy " << busy << ": " << while_busy << " of "
                           << changes.size();
  const json after = figures();
  EXPECT_EQ(after["skipped"], before["skipped"]);
  EXPECT_EQ(after["waits"], before["waits"]);

  // A video message lost on the way (the agent drops it before sealing, so its successors no
  // longer reference what the decoder holds): the window's decoder waits, asks the agent for a key
  // frame and paints again from it.
  const std::string url = driver.current_url();
  const std::string this_session = url.substr(url.find("sessionId=") + 10);
  const auto requests_so_far = [&] {
    json events;
    server_->wait_agent_event("key_frame_request", 0, 0ms, &events, this_session);
    return std::count_if(events.begin(), events.end(),
                         [](const json& event) { return event.value("type", "") == "key_frame_request"; });
  };
  const auto requests_before = requests_so_far();
  const json before_loss = figures();
  server_->request("POST", "/test/agent/drop_video", R"({"count":1})");
  json requests;
  EXPECT_TRUE(server_->wait_agent_event("key_frame_request", static_cast<std::size_t>(requests_before) + 1, kPatience,
                                        &requests, this_session))
      << requests;
  const auto recovered = poll([&] { return figures(); }, [&](const json& f) {
    return f["waits"].get<int>() > before_loss["waits"].get<int>() && f["waiting_for_key_frame"] == false &&
           f["painted"].get<int>() > after["painted"].get<int>() + 30;
  });
  EXPECT_GT(recovered["waits"].get<int>(), before_loss["waits"].get<int>()) << recovered;
  EXPECT_EQ(recovered["waiting_for_key_frame"], false) << recovered;
  EXPECT_GT(recovered["painted"].get<int>(), after["painted"].get<int>() + 30) << recovered;

  // A click on the middle of the picture reaches the agent at the middle of its screen, as on the
  // page path.
  const std::string& session_id = this_session;
  const std::string element_key = SignedOutWindow::kElementKey;
  const auto canvas = window.element("//*[@data-testid='video-canvas']");
  driver.perform_actions(pointer_actions(json::array({
      {{"type", "pointerMove"}, {"duration", 0}, {"origin", {{element_key, canvas}}}, {"x", 0}, {"y", 0}},
      {{"type", "pointerDown"}, {"button", 0}},
      {{"type", "pointerUp"}, {"button", 0}},
  })));
  const auto buttons = test_support::poll_until(
      [&] { return button_messages(server_->agent_received(0, 0ms, session_id)); },
      [](const auto& seen) { return seen.size() >= 2; });
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_NEAR(buttons[0][2], 32768, 400);

  // The toolbar revealed: the page reports its rectangle and the window leaves it to the page, so
  // there the user sees the page's toolbar (its opaque background) and the picture around it.
  // Faded, it is no longer reported and the picture covers its place again. Pinned while it is
  // read, so it does not fade meanwhile.
  show_toolbar(window);
  driver.click(window.element("//button[@title='Pin toolbar']"));
  constexpr const char* kToolbar = R"JS(
    const bar = document.querySelector('[data-testid="session-toolbar"]');
    const box = bar.getBoundingClientRect();
    const rgb = getComputedStyle(bar).backgroundColor.match(/[0-9.]+/g).map(Number);
    return { x: box.x, y: box.y, width: box.width, height: box.height,
             colour: (rgb[0] << 16) | (rgb[1] << 8) | rgb[2], opaque: rgb.length < 4 || rgb[3] === 1 };
  )JS";
  const auto reported = [&](const json& bar) {
    const json floating = figures()["area"]["floating"];
    for (const auto& rect : floating) {
      if (std::abs(rect["x"].get<double>() - bar["x"].get<double>()) < 0.5 &&
          std::abs(rect["y"].get<double>() - bar["y"].get<double>()) < 0.5 &&
          std::abs(rect["width"].get<double>() - bar["width"].get<double>()) < 0.5 &&
          std::abs(rect["height"].get<double>() - bar["height"].get<double>()) < 0.5)
        return true;
    }
    return false;
  };
  const json bar = poll([&] { return driver.execute(kToolbar); }, reported);
  ASSERT_TRUE(reported(bar)) << bar << " is not among " << figures()["area"]["floating"];
  EXPECT_EQ(bar["opaque"], true) << "floating elements are opaque over the window's picture: " << bar;
  // Most of the toolbar's pixels are its background; icons and texts are the rest.
  const auto most_common = [](const std::vector<std::uint32_t>& pixels) {
    std::map<std::uint32_t, int> counts;
    for (const auto pixel : pixels) ++counts[pixel];
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  };
  const auto read_bar = [&] {
    return screen.sample(bar["x"].get<int>() + 4, bar["y"].get<int>() + 4, bar["width"].get<int>() - 8,
                         bar["height"].get<int>() - 8, 2);
  };
  const std::uint32_t bar_colour = bar["colour"].get<std::uint32_t>();
  EXPECT_EQ(most_common(read_bar()), bar_colour);
  driver.click(window.element("//button[@title='Unpin toolbar']"));
  driver.perform_actions(pointer_actions(json::array({
      {{"type", "pointerMove"}, {"duration", 100}, {"origin", "viewport"}, {"x", 600}, {"y", 400}},
  })));
  const auto faded = poll([&] { return figures()["area"]["floating"]; }, [&](const json&) { return !reported(bar); });
  EXPECT_FALSE(reported(bar)) << "the toolbar never faded: " << faded;
  const auto covered = poll([&] { return json(most_common(read_bar())); },
                            [&](const json& colour) { return colour != bar_colour; });
  EXPECT_NE(covered, bar_colour) << "the picture covers the faded toolbar's place";

  // 1:1 shows the picture at its own size: the page's box and the window's follow.
  show_toolbar(window);
  driver.click(window.element("//button[@title='One remote pixel per screen pixel']"));
  const auto actual = poll([&] { return figures()["area"]["box"]; },
                           [](const json& b) { return b["width"] == kVideoWidth && b["height"] == kVideoHeight; });
  EXPECT_EQ(actual["width"], kVideoWidth) << actual;
  EXPECT_EQ(actual["height"], kVideoHeight) << actual;
  const auto one_to_one = screen.sample(actual["x"].get<int>() + 2, actual["y"].get<int>() + 2, kVideoWidth - 4,
                                        kVideoHeight - 4);
  EXPECT_GT(native::colours(one_to_one), 8u);
}

}  // namespace
}  // namespace kelvane_viewer_lib::testing
