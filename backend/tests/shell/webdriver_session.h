#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kelvane_viewer_lib::testing {

// A WebKitWebDriver process on 127.0.0.1 and one WebDriver session at a time on it, which starts
// the application window under automation. Synchronous HTTP, JSON in and out.
class WebDriver {
 public:
  // Starts /usr/bin/WebKitWebDriver with the given extra environment (passed on to the browsers it
  // starts). Throws std::runtime_error when it does not answer.
  explicit WebDriver(const std::map<std::string, std::string>& environment);
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // Starts `binary` with `args` and attaches to its window.
  void start_session(const std::string& binary, const nlohmann::json& args);
  void end_session();
  bool has_session() const { return !session_.empty(); }

  void navigate(const std::string& url);
  std::string current_url();
  // Closes the current window the way a user would; the application ends.
  void close_window();

  // Runs `script` (a function body) in the page; returns what it returns.
  nlohmann::json execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  // Runs `script` with a callback as its last argument; returns what the callback is given.
  nlohmann::json execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());

  // Elements of the current page by a locator strategy ("css selector", "xpath", ...), as W3C
  // element references.
  std::vector<std::string> find_elements(const std::string& strategy, const std::string& selector);
  std::optional<std::string> find_element(const std::string& strategy, const std::string& selector);
  // Input as a user gives it: real pointer and key events through the web view's automation.
  void click(const std::string& element);
  void clear(const std::string& element);
  void send_keys(const std::string& element, const std::string& text);
  // A W3C action sequence (the "actions" array: pointer moves, presses, releases), performed
  // as the window's own input events; the input state is released afterwards.
  void perform_actions(const nlohmann::json& actions);
  // The element's rendered text.
  std::string text(const std::string& element);
  // The window's content as a PNG file's bytes, once what changed has been painted.
  std::string screenshot_png();
  // Sets the size of the window's outer frame.
  void set_window_size(int width, int height);

  // The "value" of a command's answer; throws std::runtime_error with the WebDriver error.
  nlohmann::json command(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr);

  pid_t driver_pid() const { return pid_; }

 private:
  unsigned short port_ = 0;
  pid_t pid_ = -1;
  std::string session_;
};

}  // namespace kelvane_viewer_lib::testing
