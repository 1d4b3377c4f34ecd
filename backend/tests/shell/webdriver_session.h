#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>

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
