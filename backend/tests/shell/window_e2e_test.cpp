// The real application window driven through WebKitWebDriver (run under Xvfb): the page from the
// application's scheme, the command bridge, the refusals of shell operations, local storage across
// a restart, and route addresses.
#include "shell/webdriver_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace kelvane_viewer_lib::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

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
  explicit Window(const fs::path& data_home)
      : driver_({{"XDG_DATA_HOME", data_home.string()}, {"XDG_CACHE_HOME", (data_home / "cache").string()},
                 {"NO_COLOR", "1"}}) {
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
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (driver_.execute("return document.readyState === 'complete' && "
                          "document.getElementById('root') !== null && "
                          "document.getElementById('root').childElementCount > 0") == true)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the page did not render";
  }

  json call(const std::string& cmd, const json& args = json::object()) {
    return driver_.execute_async(kCallScript, json::array({cmd, args}));
  }

  WebDriver& driver() { return driver_; }

 private:
  WebDriver driver_;
};

class WindowEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_home_ = new fs::path(fs::temp_directory_path() / ("kv-window-" + std::to_string(::getpid())));
    fs::create_directories(*data_home_);
    window_ = new Window(*data_home_);
  }
  static void TearDownTestSuite() {
    delete window_;
    fs::remove_all(*data_home_);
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
      if (calls.length > 0 || Date.now() - waited > 5000) { delete handler.postMessage; done({ calls, at: location.href }); }
      else setTimeout(check, 10);
    })();
  )JS");
  EXPECT_EQ(seen["calls"], json::parse(R"([{"cmd":"plugin:shell|open","error":"Command plugin:shell|open not allowed by ACL"}])"));
  EXPECT_EQ(seen["at"], "kelvane://app/");
}

TEST_F(WindowEndToEnd, TheWindowShowsOnlyTheApplicationsPage) {
  auto at = window_->driver().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    location.href = 'http://127.0.0.1:9/elsewhere';
    setTimeout(() => done(location.href), 300);
  )JS");
  EXPECT_EQ(at, "kelvane://app/");
  EXPECT_EQ(window_->call("get_frame"), json({{"ok", nullptr}}));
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
  fs::remove_all(data_home);
  fs::remove_all(fs::temp_directory_path() / ("kv-restart-other-" + std::to_string(::getpid())));
}

}  // namespace
}  // namespace kelvane_viewer_lib::testing
