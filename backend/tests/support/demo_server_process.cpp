/*
 * Runs the demo server as a child process, learns its address from the first line it prints, and
 * drives it over blocking HTTP calls. A reader thread collects the server's output into lines_
 * under mutex_, and the constructor waits for that thread before it sets url_ and port_, which
 * later requests need. Calls go through request(); control() adds a check for status 200 and
 * serves most of the test endpoints, where byte messages travel as hex strings in JSON. Shutdown
 * has a fixed order: end the process, join the reader, then close the pipe.
 */
#include "support/demo_server_process.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelvane_viewer_lib::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using nlohmann::json;

namespace {

constexpr auto kStartTime = std::chrono::seconds(60);  // sanitizer builds start slowly
constexpr std::string_view kListeningPrefix = "listening on ";

std::string hex_of(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (auto b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

// Accepts both letter cases, though hex_of writes lower case. A pair holding any other character
// throws std::invalid_argument.
std::vector<std::uint8_t> bytes_of(const std::string& hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex from the demo server");
  };
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    // "3f" becomes 3 << 4 | 15 = 63; the shift binds tighter than the or.
    bytes.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return bytes;
}

std::vector<std::vector<std::uint8_t>> byte_list(const json& list) {
  std::vector<std::vector<std::uint8_t>> result;
  for (const auto& item : list) result.push_back(bytes_of(item.get<std::string>()));
  return result;
}

json hex_list(const std::vector<std::vector<std::uint8_t>>& messages) {
  json list = json::array();
  for (const auto& message : messages) list.push_back(hex_of(message));
  return list;
}

}  // namespace

// There is no --listen among these, so the constructor adds its default address.
std::vector<std::string> DemoServerProcess::test_flags() {
  return {"--agent", "test", "--test-control", "--password-iterations", "1000"};
}

// The path fixed at build time wins if it exists, then the one under KV_BINARY_DIR. An empty
// result means neither was found, which the constructor turns into an exception.
std::string DemoServerProcess::binary_path() {
#ifdef KV_DEMO_SERVER_PATH
  if (std::filesystem::exists(KV_DEMO_SERVER_PATH)) return KV_DEMO_SERVER_PATH;
#endif
  if (const char* dir = std::getenv("KV_BINARY_DIR")) {
    std::filesystem::path path = std::filesystem::path(dir) / "demo" / "kelvane-demo-server";
    if (std::filesystem::exists(path)) return path.string();
  }
  return {};
}

// Returns only once the server has announced its address. The destructor does not run when a
// constructor throws, so each failure path after the pipe is opened releases what it holds by
// itself.
DemoServerProcess::DemoServerProcess(std::vector<std::string> flags) {
  const std::string binary = binary_path();
  if (binary.empty()) {
    throw std::runtime_error("kelvane-demo-server is not built (configure with KV_WITH_DEMO=ON)");
  }
  // This setting holds for the whole process: writing to a peer that has gone then fails with an
  // error instead of ending the test.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> argv{binary};
  bool has_listen = false;
  for (const auto& flag : flags) has_listen = has_listen || flag == "--listen";
  // Port 0 lets the system pick a free port, so servers started side by side do not collide; the
  // chosen port comes back in the first output line.
  if (!has_listen) argv.insert(argv.end(), {"--listen", "127.0.0.1:0"});
  argv.insert(argv.end(), flags.begin(), flags.end());

  int output[2];
  if (pipe(output) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  posix_spawn_file_actions_addclose(&actions, output[1]);
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, read_output would never see end of file after the server
  // exits, and the join in stop() would hang.
  close(output[1]);
  if (spawned != 0) {
    close(output[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + binary);
  }
  output_fd_ = output[0];
  // The thread reads output_fd_ at once, so the descriptor has to be set before it starts.
  reader_ = std::thread([this] { read_output(); });

  std::unique_lock lock(mutex_);
  // The address line and the demo account line come together.
  changed_.wait_for(lock, kStartTime, [this] { return lines_.size() >= 2 || output_closed_; });
  // Copied under the lock because the reader may still be appending. A time-out is not an error by
  // itself: one line with the right prefix is enough, while no line at all leaves this empty and
  // fails the check below.
  const std::string first = lines_.empty() ? std::string() : lines_.front();
  lock.unlock();
  if (!first.starts_with(kListeningPrefix)) {
    // Joins the reader before the throw; destroying a std::thread that is still joinable would
    // terminate the test binary.
    stop();
    throw std::runtime_error("the demo server did not start (first line: \"" + first + "\")");
  }
  url_ = first.substr(kListeningPrefix.size());
  port_ = static_cast<std::uint16_t>(std::stoul(url_.substr(url_.rfind(':') + 1)));
}

DemoServerProcess::~DemoServerProcess() { stop(); }

// Can be called repeatedly: pid_ and output_fd_ go back to -1 and a joined thread is no longer
// joinable, so a later call does nothing.
void DemoServerProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t waited = 0;
    // With WNOHANG, 0 means the child is still running. Any other result ends the loop, and only a
    // child that outlasts the deadline is killed and then reaped.
    while ((waited = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (waited == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  // The reader leaves its loop when the pipe reports end of file, hence the join after the process
  // has ended. The descriptor is closed last so that the thread cannot read from a closed or
  // reused number.
  if (reader_.joinable()) reader_.join();
  if (output_fd_ >= 0) close(output_fd_);
  output_fd_ = -1;
}

// Runs on reader_. A read may end in the middle of a line, so the tail waits in `pending`: chunks
// "ab\ncd" and "e\n" give the lines "ab" and "cde".
void DemoServerProcess::read_output() {
  std::string pending;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(output_fd_, chunk, sizeof chunk);
    if (got <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(got));
    std::size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::lock_guard lock(mutex_);
      lines_.push_back(pending.substr(0, newline));
      pending.erase(0, newline + 1);
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  // Keeps a last line that had no newline. Setting output_closed_ also wakes the constructor at
  // once when the server dies during start, instead of after the full kStartTime.
  if (!pending.empty()) lines_.push_back(pending);
  output_closed_ = true;
  changed_.notify_all();
}

std::vector<std::string> DemoServerProcess::output_lines() const {
  std::lock_guard lock(mutex_);
  if (lines_.empty()) return {};
  // Leaves out the first line, the address that the constructor has already parsed.
  return {lines_.begin() + 1, lines_.end()};
}

// Each call has its own io_context and connection and reads only port_ from the object. HTTP error
// statuses are returned in the reply; failures to connect, write or read are thrown.
DemoHttpReply DemoServerProcess::request(std::string_view method, std::string_view target,
                                         std::string_view body, std::string_view bearer_token) const {
  asio::io_context io;
  DemoHttpReply reply;
  std::exception_ptr failure;
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
  if (!bearer_token.empty()) req.set(http::field::authorization, "Bearer " + std::string(bearer_token));
  if (!body.empty()) req.set(http::field::content_type, "application/json");
  req.body() = std::string(body);
  // Derives Content-Length from the body, so it must come after the body is set.
  req.prepare_payload();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        beast::tcp_stream stream(io);
        // Set once, this limit covers connecting, writing and reading together. A timeout_ms sent
        // in a query has to leave room within it.
        stream.expires_after(std::chrono::seconds(90));
        co_await stream.async_connect(
            asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), asio::use_awaitable);
        co_await http::async_write(stream, req, asio::use_awaitable);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        co_await http::async_read(stream, buffer, res, asio::use_awaitable);
        reply.status = res.result_int();
        reply.body = std::move(res.body());
      },
      [&](std::exception_ptr error) { failure = error; });
  // Runs the coroutine to its end on this thread, which is why it can capture the locals by
  // reference. Its exception, stored by the completion handler, is rethrown to the caller.
  io.run();
  if (failure) std::rethrow_exception(failure);
  return reply;
}

std::string DemoServerProcess::login(std::string_view username, std::string_view password) const {
  const json body = {{"username", username}, {"password", password}};
  auto reply = request("POST", "/api/auth/login", body.dump());
  if (reply.status != 200) {
    throw std::runtime_error("login failed: " + std::to_string(reply.status) + " " + reply.body);
  }
  return reply.json().at("token").get<std::string>();
}

std::string DemoServerProcess::create_session(std::string_view token, std::string_view machine_id) const {
  const json body = {{"machine_id", machine_id}};
  auto reply = request("POST", "/api/sessions/create", body.dump(), token);
  // Right after start the built-in agent may still be connecting: its machine shows offline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Only the built-in agent's machine is retried; a 409 for another machine goes straight to the
  // check below.
  while (reply.status == 409 && machine_id == kDemoAgentMachine &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reply = request("POST", "/api/sessions/create", body.dump(), token);
  }
  if (reply.status != 200) {
    throw std::runtime_error("create session failed: " + std::to_string(reply.status) + " " + reply.body);
  }
  return reply.json().at("session_id").get<std::string>();
}

// The body is sent for POST only, so GET callers pass nullptr. Any status but 200 throws with the
// server's answer in the message.
json DemoServerProcess::control(std::string_view method, std::string target, const json& body) const {
  auto reply = request(method, target, method == "POST" ? body.dump() : std::string());
  if (reply.status != 200) {
    throw std::runtime_error(std::string(method) + " " + target + " answered " +
                             std::to_string(reply.status) + " " + reply.body);
  }
  return reply.json();
}

namespace {
// An empty id leaves the member out altogether rather than sending an empty string.
json with_session(json body, std::string_view session_id) {
  if (!session_id.empty()) body["session_id"] = session_id;
  return body;
}
// The separator is '&' after other parameters and '?' when this is the first one: "s1" with '?'
// gives "?session_id=s1".
std::string session_query(std::string_view session_id, char separator) {
  return session_id.empty() ? std::string() : separator + std::string("session_id=") + std::string(session_id);
}
}  // namespace

void DemoServerProcess::agent_send(const std::vector<std::vector<std::uint8_t>>& plaintexts,
                                   std::string_view session_id) const {
  // A message of the bytes 0x01 0xff goes out as {"messages": ["01ff"]}.
  control("POST", "/test/agent/send", with_session({{"messages", hex_list(plaintexts)}}, session_id));
}

void DemoServerProcess::agent_send_raw(const std::vector<std::vector<std::uint8_t>>& messages,
                                       std::string_view session_id) const {
  control("POST", "/test/agent/send-raw", with_session({{"messages", hex_list(messages)}}, session_id));
}

void DemoServerProcess::agent_send_key(std::optional<std::size_t> length, std::string_view session_id) const {
  // Starts as an object so that a call with neither length nor session sends {} and not null. A
  // missing length omits "len", which differs from sending 0.
  json body = json::object();
  if (length) body["len"] = *length;
  control("POST", "/test/agent/key", with_session(body, session_id));
}

void DemoServerProcess::agent_auto_key(bool enabled) const {
  control("POST", "/test/agent/config", {{"auto_key", enabled}});
}

void DemoServerProcess::agent_close(std::string_view mode, std::string_view session_id) const {
  // The mode is passed on as given, without a check here.
  control("POST", "/test/agent/close", with_session({{"mode", mode}}, session_id));
}

void DemoServerProcess::viewer_close(std::string_view mode, std::string_view session_id) const {
  control("POST", "/test/viewer/close", with_session({{"mode", mode}}, session_id));
}

void DemoServerProcess::viewer_silence(std::string_view direction, std::string_view session_id) const {
  control("POST", "/test/viewer/silence", with_session({{"direction", direction}}, session_id));
}

void DemoServerProcess::viewer_stall(std::string_view session_id) const {
  // json::object() dumps as {}, whereas a default-constructed json would dump as null.
  control("POST", "/test/viewer/stall", with_session(json::object(), session_id));
}

void DemoServerProcess::viewer_resume(std::string_view session_id) const {
  control("POST", "/test/viewer/resume", with_session(json::object(), session_id));
}

void DemoServerProcess::late_key_hold(std::string_view session_id) const {
  control("POST", "/test/agent/late-key", with_session({{"action", "hold"}}, session_id));
}

void DemoServerProcess::late_key_send(std::string_view session_id) const {
  control("POST", "/test/agent/late-key", with_session({{"action", "send"}}, session_id));
}

// The number of messages returned is not compared with `count` here; that is left to the caller.
std::vector<std::vector<std::uint8_t>> DemoServerProcess::agent_received(
    std::size_t count, std::chrono::milliseconds timeout, std::string_view session_id) const {
  auto answer = control("GET",
                        "/test/agent/received?count=" + std::to_string(count) +
                            "&timeout_ms=" + std::to_string(timeout.count()) +
                            session_query(session_id, '&'),
                        nullptr);
  return byte_list(answer.at("plaintexts"));
}

std::vector<std::vector<std::uint8_t>> DemoServerProcess::agent_undecryptable(
    std::string_view session_id) const {
  // Same endpoint as agent_received, but without count or timeout and reading another member of
  // the answer.
  auto answer = control("GET", "/test/agent/received" + session_query(session_id, '?'), nullptr);
  return byte_list(answer.at("undecryptable"));
}

bool DemoServerProcess::wait_agent_event(std::string_view type, std::size_t count,
                                         std::chrono::milliseconds timeout, json* events,
                                         std::string_view session_id) const {
  // Uses request() instead of control() because 408 is an ordinary answer here and becomes false;
  // control() would throw on it.
  auto reply = request("GET", "/test/agent/events?type=" + std::string(type) +
                                  "&count=" + std::to_string(count) +
                                  "&timeout_ms=" + std::to_string(timeout.count()) +
                                  session_query(session_id, '&'));
  if (reply.status != 200 && reply.status != 408) {
    throw std::runtime_error("GET /test/agent/events answered " + std::to_string(reply.status) + " " + reply.body);
  }
  // Filled for 408 as well as 200, so a test can show which events did arrive.
  if (events) *events = reply.json().at("events");
  return reply.status == 200;
}

}  // namespace kelvane_viewer_lib::testing
