// The real application window driven through WebKitWebDriver (run under Xvfb): the page from the
// application's scheme, the command bridge, the refusals of shell operations, local storage across
// a restart, and route addresses.
#include "picture/ffmpeg_library.h"
#include "shell/webdriver_session.h"
#include "support/condition_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelvane_viewer_lib::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// WebKit's helper processes may still be writing their last files (caches, storage) into a data
// directory for a moment after the window ended: removing it tries again until it succeeds rather
// than failing the test on that race.
void remove_data_directory(const fs::path& directory) {
  std::error_code error;
  if (!test_support::eventually([&] { return fs::remove_all(directory, error), !error; })) {
    ADD_FAILURE() << "the data directory " << directory << " could not be removed: " << error.message();
  }
}

std::string contents_of(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Posts one call the way the page does and hands back {"ok": result} or {"error": text}.
constexpr const char* kCallScript = R"JS(
const [cmd, args, done] = arguments;
window.webkit.messageHandlers.kelvane.postMessage({ cmd, args }).then(
  (value) => done({ ok: value === undefined ? null : value }),
  (error) => done({ error: error instanceof Error ? error.message : String(error) }));
)JS";

// A private data directory and one application window on it.
class Window {
 public:
  explicit Window(const fs::path& data_home, std::map<std::string, std::string> extra_environment = {})
      : driver_(environment(data_home, std::move(extra_environment))) {
    open();
  }

  void open() {
    driver_.start_session(KV_VIEWER_BINARY, json::array({"--automation"}));
    wait_for_page();
  }

  void close() {
    driver_.close_window();
    driver_.end_session();
  }

  void wait_for_page() {
    test_support::wait_for("the page to render", [&] {
      return driver_.execute("return document.readyState === 'complete' && "
                             "document.getElementById('root') !== null && "
                             "document.getElementById('root').childElementCount > 0") == true;
    });
  }

  json call(const std::string& cmd, const json& args = json::object()) {
    return driver_.execute_async(kCallScript, json::array({cmd, args}));
  }

  WebDriver& driver() { return driver_; }

 private:
  static std::map<std::string, std::string> environment(const fs::path& data_home,
                                                        std::map<std::string, std::string> extra) {
    extra.insert({{"XDG_DATA_HOME", data_home.string()},
                  {"XDG_CACHE_HOME", (data_home / "cache").string()},
                  {"XDG_CONFIG_HOME", (data_home / "config").string()},
                  {"NO_COLOR", "1"}});
    return extra;
  }

  WebDriver driver_;
};

// A window whose log goes to `log`: the driver, and the window it starts, write to the standard
// output the test has while the driver is started, so for that moment it is the file.
std::unique_ptr<Window> window_logging_to(const fs::path& log, const fs::path& data_home) {
  std::fflush(stdout);
  const int kept = ::dup(STDOUT_FILENO);
  const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (kept < 0 || file < 0) throw std::runtime_error("cannot open " + log.string());
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  const auto restore = [kept] {
    std::fflush(stdout);
    ::dup2(kept, STDOUT_FILENO);
    ::close(kept);
  };
  try {
    auto window = std::make_unique<Window>(data_home);
    restore();
    return window;
  } catch (...) {
    restore();
    throw;
  }
}

class WindowEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_home_ = new fs::path(fs::temp_directory_path() / ("kv-window-" + std::to_string(::getpid())));
    fs::create_directories(*data_home_);
    window_ = new Window(*data_home_);
  }
  static void TearDownTestSuite() {
    delete window_;
    remove_data_directory(*data_home_);
    delete data_home_;
  }

  static inline fs::path* data_home_ = nullptr;
  static inline Window* window_ = nullptr;
};

TEST_F(WindowEndToEnd, ThePageComesFromTheApplicationSchemeAtItsRoot) {
  auto& driver = window_->driver();
  EXPECT_EQ(driver.current_url(), "kelvane://app/");
  auto page = driver.execute(R"JS(
    const script = document.querySelector('script[type=module]');
    return { origin: location.origin, secure: window.isSecureContext, script: script && script.src,
             decoder: typeof VideoDecoder, clipboard: typeof navigator.clipboard,
             storage: typeof localStorage };
  )JS");
  EXPECT_EQ(page["origin"], "kelvane://app");
  EXPECT_EQ(page["secure"], true);
  EXPECT_TRUE(page["script"].get<std::string>().starts_with("kelvane://app/assets/")) << page.dump();
  EXPECT_EQ(page["decoder"], "function");
  EXPECT_EQ(page["clipboard"], "object");
  EXPECT_EQ(page["storage"], "object");
}

// The page document carries its Content-Security-Policy: an inline script and eval are refused,
// and fetch() sees each answer's type as a header.
TEST_F(WindowEndToEnd, ThePageRunsUnderItsContentPolicy) {
  auto seen = window_->driver().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const violations = [];
    document.addEventListener('securitypolicyviolation',
                              (event) => violations.push(`${event.effectiveDirective} ${event.blockedURI}`));
    const inline = document.createElement('script');
    inline.textContent = 'window.kvInlineRan = true;';
    document.head.append(inline);
    let evalRefused = false;
    try { (0, eval)('1 + 1'); } catch (error) { evalRefused = error instanceof EvalError; }
    const stylesheet = document.querySelector('link[rel=stylesheet]').getAttribute('href');
    // Violations are reported as events of their own; 20 s stays within the driver's 30 s for a script.
    Promise.all([fetch('/'), fetch(stylesheet)]).then(async ([page, style]) => {
      for (let waited = 0; violations.length < 2 && waited < 20000; waited += 50)
        await new Promise((resolve) => setTimeout(resolve, 50));
      done({ inlineRan: window.kvInlineRan === true, evalRefused, violations: violations.sort(),
             pageType: page.headers.get('content-type'), styleType: style.headers.get('content-type'),
             policy: page.headers.get('content-security-policy') });
    }, (error) => done({ error: String(error) }));
  )JS");
  EXPECT_EQ(seen["inlineRan"], false) << seen.dump();
  EXPECT_EQ(seen["evalRefused"], true) << seen.dump();
  EXPECT_EQ(seen["violations"], json({"script-src eval", "script-src-elem inline"})) << seen.dump();
  EXPECT_EQ(seen["pageType"], "text/html");
  EXPECT_EQ(seen["styleType"], "text/css");
  EXPECT_TRUE(seen["policy"].is_string() && seen["policy"].get<std::string>().starts_with("default-src 'none'; "))
      << seen.dump();
}

TEST_F(WindowEndToEnd, CommandsAnswerThroughTheBridge) {
  EXPECT_EQ(window_->call("get_frame"), json({{"ok", nullptr}}));
  EXPECT_EQ(window_->call("get_remote_stats", {{"unrelated", true}}), json({{"ok", nullptr}}));
  EXPECT_EQ(window_->call("nope"), json({{"error", "Command nope not found"}}));
  EXPECT_EQ(window_->call("Login"), json({{"error", "Command Login not found"}}));
  auto missing = window_->call("login", {{"username", "u"}, {"password", "p"}});
  EXPECT_TRUE(missing["error"].get<std::string>().starts_with("invalid args `serverUrl` for command `login`: "))
      << missing.dump();
}

TEST_F(WindowEndToEnd, ShellOperationsAreRefusedWhileCommandsKeepWorking) {
  for (const char* name : {"plugin:shell|open", "plugin:window|close", "plugin:event|listen", "window|close"}) {
    EXPECT_EQ(window_->call(name, {{"path", "https://example.org/"}}),
              json({{"error", std::string("Command ") + name + " not allowed by ACL"}}));
  }
  EXPECT_EQ(window_->call("get_frame"), json({{"ok", nullptr}}));
  EXPECT_EQ(window_->driver().current_url(), "kelvane://app/");
}

TEST_F(WindowEndToEnd, ALinkOpeningANewWindowBecomesARefusedPluginRequest) {
  auto seen = window_->driver().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const handler = window.webkit.messageHandlers.kelvane;
    const post = handler.postMessage.bind(handler);
    const calls = [];
    handler.postMessage = (message) => {
      const answer = post(message);
      answer.catch((error) => calls.push({ cmd: message.cmd, error: error.message }));
      return answer;
    };
    const link = Object.assign(document.createElement('a'), { href: 'https://example.org/', target: '_blank' });
    document.body.appendChild(link);
    link.click();
    link.remove();
    const waited = Date.now();
    (function check() {
      if (calls.length > 0 || Date.now() - waited > 20000) { delete handler.postMessage; done({ calls, at: location.href }); }
      else setTimeout(check, 10);
    })();
  )JS");
  EXPECT_EQ(seen["calls"], json::parse(R"([{"cmd":"plugin:shell|open","error":"Command plugin:shell|open not allowed by ACL"}])"));
  EXPECT_EQ(seen["at"], "kelvane://app/");
}

// The page sends the window elsewhere: the window refuses and says so in its log, and the page
// stays, its bridge working. The address's port is one the web view itself allows (it refuses
// some, such as 9, before the window is asked).
TEST(WindowNavigation, TheWindowShowsOnlyTheApplicationsPage) {
  const fs::path home = fs::temp_directory_path() / ("kv-navigation-" + std::to_string(::getpid()));
  remove_data_directory(home);
  fs::create_directories(home);
  const fs::path log = home / "window.log";
  {
    auto window = window_logging_to(log, home);
    window->driver().execute("location.href = 'http://127.0.0.1:65535/elsewhere'; return null;");
    const std::string refused = "Navigation to http://127.0.0.1:65535/elsewhere refused";
    EXPECT_TRUE(test_support::eventually([&] { return contents_of(log).find(refused) != std::string::npos; }))
        << "the window's log:\n" << contents_of(log);
    EXPECT_EQ(window->driver().current_url(), "kelvane://app/");
    EXPECT_EQ(window->call("get_frame"), json({{"ok", nullptr}}));
  }
  remove_data_directory(home);
}

TEST_F(WindowEndToEnd, ARouteAddressLoadsThePageDocument) {
  auto& driver = window_->driver();
  for (const char* address : {"kelvane://app/session/abc?sessionId=s1", "kelvane://app/index%2Ehtml"}) {
    SCOPED_TRACE(address);
    driver.navigate(address);
    window_->wait_for_page();
    auto loaded = driver.execute(R"JS(
      const entry = performance.getEntriesByType('navigation')[0];
      const script = document.querySelector('script[type=module]');
      return { requested: entry.name, type: document.contentType, script: script && script.src };
    )JS");
    EXPECT_EQ(loaded["requested"], address);
    EXPECT_EQ(loaded["type"], "text/html");
    EXPECT_TRUE(loaded["script"].get<std::string>().starts_with("kelvane://app/assets/")) << loaded.dump();
  }
  driver.navigate("kelvane://app/");
  window_->wait_for_page();
}

TEST(WindowRestart, LocalStorageSurvivesARestartOnTheSameDataDirectory) {
  const fs::path data_home = fs::temp_directory_path() / ("kv-restart-" + std::to_string(::getpid()));
  fs::create_directories(data_home);
  const std::string value = "kept-" + std::to_string(std::random_device{}());
  {
    Window window(data_home);
    window.driver().execute("localStorage.setItem('kv-e2e', arguments[0])", json::array({value}));
    window.close();
    window.open();
    EXPECT_EQ(window.driver().execute("return localStorage.getItem('kv-e2e')"), value);
  }
  {
    Window other(fs::temp_directory_path() / ("kv-restart-other-" + std::to_string(::getpid())));
    EXPECT_EQ(other.driver().execute("return localStorage.getItem('kv-e2e')"), nullptr);
  }
  remove_data_directory(data_home);
  remove_data_directory(fs::temp_directory_path() / ("kv-restart-other-" + std::to_string(::getpid())));
}

// The window's outer size and position as the page sees them, once the size is `width` x
// `height` (or as it is when the test gives up waiting).
json wait_for_frame(WebDriver& driver, int width, int height) {
  return test_support::poll_until(
      [&] {
        return driver.execute("return { width: window.outerWidth, height: window.outerHeight, "
                              "x: window.screenX, y: window.screenY }");
      },
      [&](const json& frame) { return frame["width"] == width && frame["height"] == height; });
}

// The window comes back at the size and place it was closed at, kept in the configuration
// directory; a kept position off every monitor is not used, while the size still is.
TEST(WindowPlacement, SizeAndPositionComeBackAfterARestart) {
  const fs::path home = fs::temp_directory_path() / ("kv-placement-" + std::to_string(::getpid()));
  remove_data_directory(home);
  fs::create_directories(home);
  const fs::path kept = home / "config" / "com.orvanta.viewer" / "window.ini";
  {
    Window window(home);
    auto& driver = window.driver();
    const json first = wait_for_frame(driver, 1200, 800);
    EXPECT_EQ(first["width"], 1200) << first.dump();
    EXPECT_EQ(first["height"], 800) << first.dump();

    driver.set_window_size(900, 650);
    const json resized = wait_for_frame(driver, 900, 650);
    ASSERT_EQ(resized["width"], 900) << resized.dump();
    window.close();
    // Written as the window goes away.
    ASSERT_TRUE(test_support::eventually([&] { return fs::exists(kept); }));

    window.open();
    const json again = wait_for_frame(driver, 900, 650);
    EXPECT_EQ(again["width"], 900) << again.dump();
    EXPECT_EQ(again["height"], 650) << again.dump();
    window.close();
  }
  {
    // Kept by hand: a place on the 1400x1000 screen is taken.
    std::ofstream(kept) << "[window]\nwidth=700\nheight=500\nx=150\ny=120\nframe-width=700\n"
                           "frame-height=500\nmaximized=false\n";
    Window window(home);
    const json frame = wait_for_frame(window.driver(), 700, 500);
    EXPECT_EQ(frame["x"], 150) << frame.dump();
    EXPECT_EQ(frame["y"], 120) << frame.dump();
    window.close();
  }
  {
    // The size as before, the position far beyond the 1400x1000 screen.
    std::ofstream(kept) << "[window]\nwidth=700\nheight=500\nx=5000\ny=4000\nframe-width=700\n"
                           "frame-height=500\nmaximized=false\n";
    Window window(home);
    const json frame = wait_for_frame(window.driver(), 700, 500);
    EXPECT_EQ(frame["width"], 700) << frame.dump();
    EXPECT_EQ(frame["height"], 500) << frame.dump();
    EXPECT_LT(frame["x"].get<int>(), 1400) << frame.dump();
    EXPECT_LT(frame["y"].get<int>(), 1000) << frame.dump();
  }
  {
    // A damaged file leaves the built-in size.
    std::ofstream(kept) << "[window]\nwidth=seven\n";
    Window window(home);
    const json frame = wait_for_frame(window.driver(), 1200, 800);
    EXPECT_EQ(frame["width"], 1200) << frame.dump();
  }
  remove_data_directory(home);
}

// Downloads of the page (its recordings) land in the folder the page's settings name, with only
// the last part of the name the page suggests.
TEST(WindowDownloads, GoToTheFolderThePageNames) {
  const fs::path home = fs::temp_directory_path() / ("kv-downloads-" + std::to_string(::getpid()));
  remove_data_directory(home);
  const fs::path folder = home / "recordings";
  fs::create_directories(folder);
  Window window(home);
  auto& driver = window.driver();
  driver.execute("window.webkit.messageHandlers.kelvaneWindow.postMessage({ recordingsFolder: arguments[0] })",
                 json::array({folder.string()}));
  constexpr const char* kDownload = R"JS(
    const link = Object.assign(document.createElement('a'), {
      href: URL.createObjectURL(new Blob([arguments[1]], { type: 'video/webm' })), download: arguments[0] });
    document.body.appendChild(link);
    link.click();
    link.remove();
  )JS";
  const fs::path first = folder / "kelvane-2026-12-17.webm";
  driver.execute(kDownload, json::array({"kelvane-2026-12-17.webm", "first recording"}));
  // Finished once the file holds the whole text.
  ASSERT_TRUE(test_support::eventually([&] { return contents_of(first) == "first recording"; }))
      << "in the folder: " << contents_of(first);

  // However the web view cleans such a name, the file stays in the folder.
  driver.execute(kDownload, json::array({"../../escaped.webm", "second"}));
  const auto files_in = [](const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    return names;
  };
  const auto second_arrived = [&] {
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path() != first && contents_of(entry.path()) == "second") return true;
    return false;
  };
  EXPECT_TRUE(test_support::eventually(second_arrived)) << "the second download never reached the folder";
  EXPECT_EQ(files_in(folder).size(), 2u);
  EXPECT_TRUE(files_in(home).empty());
  const auto beside = files_in(home.parent_path());
  EXPECT_EQ(std::find(beside.begin(), beside.end(), "escaped.webm"), beside.end());
  remove_data_directory(home);
}

// The page speaks the language the system is set to: with LANG=de_DE.UTF-8 the web view reports
// German, and the sign-in screen is in German.
TEST(WindowLanguage, TheSignInScreenIsGermanUnderAGermanSystem) {
  const fs::path home = fs::temp_directory_path() / ("kv-language-" + std::to_string(::getpid()));
  remove_data_directory(home);
  fs::create_directories(home);
  {
    Window window(home, {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}});
    const json seen = window.driver().execute(R"JS(
      const submit = document.querySelector('button[type=submit]');
      return { language: navigator.language, lang: document.documentElement.lang,
               submit: submit && submit.textContent, title: document.querySelector('label[for=server-url]').textContent };
    )JS");
    EXPECT_TRUE(seen["language"].get<std::string>().starts_with("de")) << seen.dump();
    EXPECT_EQ(seen["lang"], "de") << seen.dump();
    EXPECT_EQ(seen["submit"], "Anmelden") << seen.dump();
    EXPECT_EQ(seen["title"], "Server-Adresse") << seen.dump();
  }
  remove_data_directory(home);
}

// The application started directly (no driver), its log lines read from a pipe.
class DirectApp {
 public:
  // `extra`: more NAME=value variables, replacing the test's own of those names.
  explicit DirectApp(const fs::path& data_home, const std::vector<std::string>& extra = {}) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    output_ = fds[0];
    std::vector<std::string> variables = {"XDG_DATA_HOME=" + data_home.string(),
                                          "XDG_CACHE_HOME=" + (data_home / "cache").string(),
                                          "XDG_CONFIG_HOME=" + (data_home / "config").string(), "NO_COLOR=1",
                                          "KELVANE_LOG=kelvane_viewer_lib::shell=debug"};
    variables.insert(variables.end(), extra.begin(), extra.end());
    const auto replaced = [&variables](const std::string& variable) {
      for (const auto& own : variables) {
        if (variable.starts_with(own.substr(0, own.find('=') + 1))) return true;
      }
      return false;
    };
    for (char** entry = environ; *entry; ++entry) {
      std::string variable = *entry;
      if (!replaced(variable)) variables.push_back(variable);
    }
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string program = KV_VIEWER_BINARY;
    char* argv[] = {program.data(), nullptr};
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
  }
  ~DirectApp() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(output_);
  }

  // Reads log lines until one contains `text` and hands it back; nothing after `timeout`.
  std::optional<std::string> wait_for_line_containing(const std::string& text,
                                                      std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (line.find(text) != std::string::npos) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{output_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t got = read(output_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  bool wait_for_line(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    return wait_for_line_containing(text, timeout).has_value();
  }

  // The web content process the window started.
  pid_t web_process() const {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string pid, name, state, parent;
      if (!(stat >> pid >> name >> state >> parent)) continue;
      if (parent == std::to_string(pid_) && name.find("WebKitWebProces") != std::string::npos)
        return static_cast<pid_t>(std::stol(pid));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffer_;
};

TEST(WindowCrash, TheWindowReloadsThePageWhenItsContentProcessEnds) {
  const fs::path data_home = fs::temp_directory_path() / ("kv-crash-" + std::to_string(::getpid()));
  {
    DirectApp app(data_home);
    ASSERT_TRUE(app.wait_for_line("Serving /assets/")) << "the page was never loaded";
    const pid_t web = app.web_process();
    ASSERT_GT(web, 0);
    kill(web, SIGKILL);
    EXPECT_TRUE(app.wait_for_line("Web content process ended"));
    EXPECT_TRUE(app.wait_for_line("Serving /assets/")) << "the page was not loaded again";
    EXPECT_NE(app.web_process(), web);
  }
  remove_data_directory(data_home);
}

// The window's picture path: the window draws the picture itself unless KV_PICTURE=page says
// otherwise or no decoder can be made; the log says which and why. The web view draws as the
// machine suggests on either path (the picture lies above it, so it needs no compositing), and
// the page loads on both.
TEST(WindowPicturePath, TheChoiceIsLoggedAndThePageLoadsOnEitherPath) {
  struct Row {
    std::vector<std::string> environment;
    std::string picture_line;
    std::string drawing_line;
  };
  // As the machine suggests: the test does not know whether this one has a GPU.
  const std::string as_the_machine_says = "Web view drawing: ";
  const std::vector<Row> rows = {
      {{}, "Picture: native", as_the_machine_says},
      {{"KV_PICTURE=native", "KV_HARDWARE_ACCELERATION=off"}, "Picture: native",
       "Web view drawing: without GL (KV_HARDWARE_ACCELERATION=off)"},
      {{"KV_PICTURE=page"}, "Picture: page (KV_PICTURE=page)", as_the_machine_says},
      {{"KV_TEST_DECODER_FAULT=create"},
       "Picture: page (the H.264 decoder could not be made: KV_TEST_DECODER_FAULT=create)", as_the_machine_says},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.picture_line);
    const fs::path data_home = fs::temp_directory_path() / ("kv-picture-" + std::to_string(::getpid()));
    {
      DirectApp app(data_home, row.environment);
      EXPECT_TRUE(app.wait_for_line(row.picture_line));
      EXPECT_TRUE(app.wait_for_line(row.drawing_line));
      EXPECT_TRUE(app.wait_for_line("Serving /assets/")) << "the page was never loaded";
    }
    remove_data_directory(data_home);
  }
}

// A machine without FFmpeg's libraries (or with broken ones) keeps the page's picture: the native
// path is asked for, the libraries cannot be loaded, the log says why, and the page loads. Broken
// libraries are made for real: empty files of FFmpeg's names first on the library path.
TEST(WindowPicturePath, WithoutFfmpegTheWindowKeepsThePagePicture) {
  const fs::path data_home = fs::temp_directory_path() / ("kv-no-ffmpeg-" + std::to_string(::getpid()));
  const fs::path libraries = data_home / "broken-libraries";
  fs::create_directories(libraries);
  for (const char* file : picture::ffmpeg_library_files()) std::ofstream(libraries / file).flush();
  {
    DirectApp app(data_home, {"KV_PICTURE=native", "LD_LIBRARY_PATH=" + libraries.string()});
    const auto picture = app.wait_for_line_containing("Picture: ");
    ASSERT_TRUE(picture);
    EXPECT_NE(picture->find("Picture: page (FFmpeg could not be loaded: "), std::string::npos) << *picture;
    EXPECT_NE(picture->find(picture::ffmpeg_library_files()[0]), std::string::npos)
        << "the reason names the library: " << *picture;
    EXPECT_TRUE(app.wait_for_line("Serving /assets/")) << "the page was never loaded";
  }
  remove_data_directory(data_home);
}

}  // namespace
}  // namespace kelvane_viewer_lib::testing
