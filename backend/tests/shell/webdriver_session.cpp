/*
 * Runs a WebKitWebDriver process and drives a browser session through it over HTTP. The
 * constructor picks a port, starts the driver and waits until it answers; start_session then
 * stores the session id in session_. The methods that act on the page build their paths from that
 * id, so they need a started session, and go through command(), which sends one http_request and
 * unwraps the JSON answer. The destructor ends the session first and the process after it.
 */
#include "shell/webdriver_session.h"
#include "support/condition_wait.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <openssl/evp.h>

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <vector>

#include <sys/wait.h>

extern char** environ;

namespace kelvane_viewer_lib::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

unsigned short free_loopback_port() {
  asio::io_context io;
  // Port 0 lets the system choose a free port. The acceptor closes on return, so the driver can
  // bind that port itself.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

struct HttpAnswer {
  unsigned status;
  std::string body;
};

// WebKitWebDriver answers in milliseconds, a new session in a few seconds; a call that takes longer
// than this has hung, and fails with its name instead of holding the test until CTest's limit.
constexpr auto kCallLimit = std::chrono::seconds(60);

HttpAnswer http_request(unsigned short port, http::verb verb, const std::string& target, const std::string& body) {
  asio::io_context io;
  boost::beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> request(verb, target, 11);
  request.set(http::field::host, "127.0.0.1");
  // Only POST carries the body; the "{}" that command() passes for GET and DELETE is dropped here.
  if (verb == http::verb::post) {
    request.set(http::field::content_type, "application/json; charset=utf-8");
    request.body() = body;
  }
  request.prepare_payload();
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Beast limits response bodies to 8 MB by default, and a screenshot arrives as one long base64
  // string.
  parser.body_limit(64 * 1024 * 1024);
  // The stream's time limit applies to asynchronous operations only.
  boost::system::error_code failure;
  // Set once, before the write, so the limit covers sending the request and reading the answer
  // together.
  stream.expires_after(kCallLimit);
  http::async_write(stream, request, [&](boost::system::error_code error, std::size_t) {
    if (error) {
      failure = error;
      return;
    }
    http::async_read(stream, buffer, parser, [&](boost::system::error_code read_error, std::size_t) { failure = read_error; });
  });
  io.run();
  if (failure == boost::beast::error::timeout) {
    throw std::runtime_error("WebDriver " + std::string(http::to_string(verb)) + " " + target +
                             " did not answer within " + std::to_string(kCallLimit.count()) + " s");
  }
  if (failure) throw boost::system::system_error(failure);
  // The answer is already complete, so an error while closing does not matter.
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  return {parser.get().result_int(), parser.get().body()};
}

// The key under which W3C WebDriver hands out element references.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here. "TWE=" gives
// written = 3 and one padding sign, which leaves the 2 bytes "Ma".
std::string decode_base64(const std::string& text) {
  std::string bytes(text.size() / 4 * 3, '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (written < 0) throw std::runtime_error("screenshot is not base64");
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
  bytes.resize(static_cast<std::size_t>(written) - padding);
  return bytes;
}

}  // namespace

WebDriver::WebDriver(const std::map<std::string, std::string>& environment) : port_(free_loopback_port()) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    std::string variable = *entry;
    // Inherited variables that the caller overrides are left out, so an overridden name does not
    // reach the driver twice.
    if (!environment.count(variable.substr(0, variable.find('=')))) variables.push_back(variable);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Takes pointers into the strings, so it must run after variables has stopped growing: a
  // reallocation would move them.
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  std::string port_arg = "--port=" + std::to_string(port_);
  std::string host_arg = "--host=127.0.0.1";
  std::string program = "/usr/bin/WebKitWebDriver";
  char* argv[] = {program.data(), port_arg.data(), host_arg.data(), nullptr};
  if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
    throw std::runtime_error("cannot start " + program);

  const auto answers = [this] {
    try {
      return http_request(port_, http::verb::get, "/status", "").status == 200;
    } catch (const std::exception&) {
      return false;  // not listening yet
    }
  };
  if (!test_support::eventually(answers, test_support::kPatience, std::chrono::milliseconds(25))) {
    throw std::runtime_error("WebKitWebDriver did not answer on its port");
  }
}

// The session is ended while the driver still runs to receive the request. Errors are swallowed
// because an exception leaving a destructor ends the process. waitpid collects the child so that
// no zombie stays behind.
WebDriver::~WebDriver() {
  try {
    if (has_session()) end_session();
  } catch (const std::exception&) {
  }
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

// Methods other than GET and DELETE go out as POST. Returns the "value" member, or null if the
// answer has none; a status other than 200 becomes an exception with the driver's error and
// message.
nlohmann::json WebDriver::command(const std::string& method, const std::string& path, const nlohmann::json& body) {
  const auto verb = method == "GET" ? http::verb::get : method == "DELETE" ? http::verb::delete_ : http::verb::post;
  const auto answer = http_request(port_, verb, path, body.is_null() ? "{}" : body.dump());
  // With exceptions switched off, a parse failure gives a discarded value, so the raw answer can
  // be put in the error.
  auto json = nlohmann::json::parse(answer.body, nullptr, false);
  if (json.is_discarded()) throw std::runtime_error("unreadable WebDriver answer: " + answer.body);
  auto value = json.value("value", nlohmann::json());
  if (answer.status != 200) {
    const std::string error = value.is_object() ? value.value("error", "") + ": " + value.value("message", "") : answer.body;
    throw std::runtime_error("WebDriver " + method + " " + path + " failed: " + error);
  }
  return value;
}

void WebDriver::start_session(const std::string& binary, const nlohmann::json& args) {
  nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  auto value = command("POST", "/session", capabilities);
  session_ = value.at("sessionId").get<std::string>();
}

void WebDriver::end_session() {
  // Emptied before the request goes out, so the id is gone even if the DELETE fails.
  const std::string session = std::exchange(session_, {});
  command("DELETE", "/session/" + session);
}

void WebDriver::navigate(const std::string& url) { command("POST", "/session/" + session_ + "/url", {{"url", url}}); }

std::string WebDriver::current_url() { return command("GET", "/session/" + session_ + "/url").get<std::string>(); }

// Leaves session_ as it is. In W3C WebDriver, closing the last window also ends the session, so a
// later end_session() can fail.
void WebDriver::close_window() { command("DELETE", "/session/" + session_ + "/window"); }

nlohmann::json WebDriver::execute(const std::string& script, const nlohmann::json& args) {
  return command("POST", "/session/" + session_ + "/execute/sync", {{"script", script}, {"args", args}});
}

// The driver adds a callback as the script's last argument; the result is what the script passes
// to it.
nlohmann::json WebDriver::execute_async(const std::string& script, const nlohmann::json& args) {
  return command("POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", args}});
}

std::vector<std::string> WebDriver::find_elements(const std::string& strategy, const std::string& selector) {
  std::vector<std::string> elements;
  for (const auto& element : command("POST", "/session/" + session_ + "/elements", {{"using", strategy}, {"value", selector}}))
    elements.push_back(element.at(kElementKey).get<std::string>());
  return elements;
}

// Asks for the list of matches, so no match gives nullopt instead of the error that WebDriver's
// single-element lookup reports.
std::optional<std::string> WebDriver::find_element(const std::string& strategy, const std::string& selector) {
  auto elements = find_elements(strategy, selector);
  if (elements.empty()) return std::nullopt;
  return elements.front();
}

void WebDriver::click(const std::string& element) {
  command("POST", "/session/" + session_ + "/element/" + element + "/click");
}

void WebDriver::clear(const std::string& element) {
  command("POST", "/session/" + session_ + "/element/" + element + "/clear");
}

// Typed text is added to what a field already holds; call clear() first to replace it.
void WebDriver::send_keys(const std::string& element, const std::string& text) {
  command("POST", "/session/" + session_ + "/element/" + element + "/value", {{"text", text}});
}

std::string WebDriver::text(const std::string& element) {
  return command("GET", "/session/" + session_ + "/element/" + element + "/text").get<std::string>();
}

// The first animation callback runs before its frame is painted, the second in the following
// frame, so done is called once a frame has passed.
std::string WebDriver::screenshot_png() {
  // The capture is the last painted picture: let what changed be laid out and painted first.
  execute_async("const done = arguments[arguments.length - 1];"
                "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  return decode_base64(command("GET", "/session/" + session_ + "/screenshot").get<std::string>());
}

void WebDriver::perform_actions(const nlohmann::json& actions) {
  command("POST", "/session/" + session_ + "/actions", {{"actions", actions}});
  // Releases keys and buttons still held down, so they do not carry over into the next sequence.
  command("DELETE", "/session/" + session_ + "/actions");
}

void WebDriver::set_window_size(int width, int height) {
  command("POST", "/session/" + session_ + "/window/rect", {{"width", width}, {"height", height}});
}

}  // namespace kelvane_viewer_lib::testing
