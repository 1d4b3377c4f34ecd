// Drives the real executable, `kelvane-viewer --headless`, through its standard input and output.
#include "support/child_process.h"
#include "support/held_request_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace kelvane_viewer_lib {
namespace {

using nlohmann::json;
using test_support::HeldRequestServer;
using testing::ChildProcess;

// The viewer is started through env(1) and sh(1): the first sets the environment of the one
// child, the second sends its standard error to a file the test reads.
class Viewer {
 public:
  explicit Viewer(std::vector<std::string> environment = {},
                  std::vector<std::string> arguments = {"--headless"})
      : stderr_path_(temporary_path()), process_(command(environment, arguments, stderr_path_)) {}
  ~Viewer() { std::remove(stderr_path_.c_str()); }

  void send(const std::string& line) { ASSERT_TRUE(process_.send_line(line)) << line; }

  // Takes the next line whichever call it belongs to. A closed output or a line that is not JSON
  // is recorded as a test failure, not thrown.
  json next_answer() {
    const auto line = process_.read_line();
    if (!line) {
      ADD_FAILURE() << "the viewer closed its output";
      return nullptr;
    }
    const auto answer = json::parse(*line, nullptr, false);
    EXPECT_FALSE(answer.is_discarded()) << "not a JSON line: " << *line;
    return answer;
  }

  // Pairs request and answer only while no other call is open, since answers come in the order
  // calls finish.
  json call(const std::string& line) {
    send(line);
    return next_answer();
  }

  std::optional<std::string> raw_line() { return process_.read_line(); }

  // Closes the viewer's input and waits for it to end.
  int finish() { return process_.finish(); }

  // Complete only after finish(), when the viewer can write no more.
  std::string standard_error() const {
    std::ifstream file(stderr_path_);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

 private:
  static std::string temporary_path() {
    // The process id separates test runs that go on side by side, the counter the viewers within
    // one run.
    static int counter = 0;
    return ::testing::TempDir() + "kv_headless_stderr_" + std::to_string(::getpid()) + "_" +
           std::to_string(counter++);
  }

  static std::vector<std::string> command(const std::vector<std::string>& environment,
                                          const std::vector<std::string>& arguments,
                                          const std::string& stderr_path) {
    // Both variables are removed first, so the tester's own settings cannot change the log output;
    // the assignments that follow can set them again for this child.
    std::vector<std::string> argv{"/usr/bin/env", "-u", "KELVANE_LOG", "-u", "NO_COLOR"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    // The word "sh" becomes $0 and the path $1. After the shift, "$@" holds the viewer and its
    // arguments, and exec puts the viewer in the shell's place, so the exit status and the input
    // are the viewer's own.
    argv.insert(argv.end(), {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" 2>\"$f\"", "sh",
                             stderr_path, KV_VIEWER_BINARY});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  std::string stderr_path_;
  ChildProcess process_;
};

json ok(json id, json value) { return {{"id", id}, {"ok", value}}; }
json error(json id, std::string text) { return {{"id", id}, {"error", text}}; }

TEST(HeadlessTest, AnswersEachCallWithItsId) {
  Viewer viewer;
  struct Case {
    const char* request;
    json answer;
  };
  // Names match exactly, capitals included, and missing args count as empty. With no stream,
  // [1,2,3] passes the argument check and fails at encryption, while 256 exceeds the byte range of
  // 0 to 255 and fails earlier. The id comes back unchanged, whatever JSON type it has.
  const Case cases[] = {
      {R"({"id":1,"cmd":"Login","args":{}})", error(1, "Command Login not found")},
      {R"({"id":2,"cmd":"","args":{}})", error(2, "Command  not found")},
      {R"({"id":3,"cmd":"login","args":{"username":"ada","password":"pw"}})",
       error(3,
             "invalid args `serverUrl` for command `login`: command login missing required "
             "key serverUrl")},
      {R"({"id":4,"cmd":"get_frame","args":{}})", ok(4, nullptr)},
      {R"({"id":5,"cmd":"get_remote_clipboard","args":{"unrelated":1}})", ok(5, nullptr)},
      {R"({"id":6,"cmd":"get_remote_stats"})", ok(6, nullptr)},
      {R"({"id":7,"cmd":"stop_stream","args":{}})", ok(7, nullptr)},
      {R"({"id":8,"cmd":"send_input","args":{"eventData":[1,2,3]}})",
       error(8, "Encryption failed")},
      {R"({"id":9,"cmd":"send_input","args":{"eventData":[1,256]}})",
       error(9,
             "invalid args `eventData` for command `send_input`: invalid value: integer "
             "`256`, expected u8")},
      {R"({"id":"text-id","cmd":"get_frame"})", ok("text-id", nullptr)},
      {R"({"id":{"n":[1]},"cmd":"get_frame"})", ok(json{{"n", {1}}}, nullptr)},
  };
  for (const auto& [request, answer] : cases) EXPECT_EQ(viewer.call(request), answer) << request;
  EXPECT_EQ(viewer.finish(), 0);
}

TEST(HeadlessTest, RejectsLinesThatAreNoCallAndGoesOn) {
  Viewer viewer;
  struct Case {
    const char* request;
    json answer;
  };
  // The answer has a null id when none could be read. Once the line is an object with an id,
  // errors about "cmd" or "args" carry that id, so the caller can match them.
  const Case cases[] = {
      {"not json", error(nullptr, "invalid request: the line is not JSON")},
      {R"({"id":1,"cmd":"get_frame")", error(nullptr, "invalid request: the line is not JSON")},
      {"[1,2]", error(nullptr, "invalid request: expected a JSON object with \"id\" and \"cmd\"")},
      {R"({"cmd":"get_frame"})", error(nullptr, "invalid request: missing \"id\"")},
      {R"({"id":7})", error(7, "invalid request: \"cmd\" must be a command name (a JSON string)")},
      {R"({"id":8,"cmd":5})",
       error(8, "invalid request: \"cmd\" must be a command name (a JSON string)")},
      {R"({"id":9,"cmd":"get_frame","args":[1]})",
       error(9, "invalid request: \"args\" must be a JSON object")},
  };
  for (const auto& [request, answer] : cases) EXPECT_EQ(viewer.call(request), answer) << request;

  // Blank lines are skipped: the next answer is the next call's.
  viewer.send("");
  viewer.send("   ");
  EXPECT_EQ(viewer.call(R"({"id":10,"cmd":"get_remote_stats","args":{}})"), ok(10, nullptr));
  EXPECT_EQ(viewer.finish(), 0);
}

TEST(HeadlessTest, AnswersInTheOrderCallsFinish) {
  HeldRequestServer server;
  Viewer viewer;
  viewer.send(json{{"id", "slow"},
                   {"cmd", "login"},
                   {"args", {{"serverUrl", server.url()}, {"username", "ada"}, {"password", "pw"}}}}
                  .dump());
  // Login must be in progress before the second call goes out; otherwise the order of the answers
  // would prove nothing.
  ASSERT_TRUE(server.wait_for_request(std::chrono::seconds(20)))
      << "login never reached the server";
  viewer.send(R"({"id":"fast","cmd":"get_remote_stats","args":{}})");
  EXPECT_EQ(viewer.next_answer(), ok("fast", nullptr));

  // Login can finish only now. Its error is the text from the body of the 401 response.
  server.release(test_support::ScriptedHttpServer::json_response(401, R"({"error":"held back"})"));
  EXPECT_EQ(viewer.next_answer(), error("slow", "held back"));
  EXPECT_EQ(viewer.finish(), 0);
}

TEST(HeadlessTest, KeepsLogLinesOffTheAnswerStream) {
  Viewer viewer({"KELVANE_LOG=trace", "NO_COLOR=1"});
  for (int id = 0; id < 5; ++id) {
    viewer.send(json{{"id", id}, {"cmd", "get_frame"}}.dump());
    viewer.send(json{{"id", id}, {"cmd", "send_input"}, {"args", {{"eventData", {id}}}}}.dump());
  }
  std::vector<std::string> lines;
  // Five rounds of two calls give ten answers. Raw lines are read, so a log line among them would
  // show up as one that is not an answer.
  for (int i = 0; i < 10; ++i) lines.push_back(viewer.raw_line().value_or("(closed)"));
  EXPECT_EQ(viewer.finish(), 0);
  for (const auto& line : lines) {
    const auto answer = json::parse(line, nullptr, false);
    EXPECT_TRUE(answer.is_object() && answer.contains("id")) << line;
  }
  const auto logs = viewer.standard_error();
  EXPECT_NE(logs.find(" INFO kelvane_viewer_lib::bridge::headless: headless bridge ready"),
            std::string::npos)
      << logs;
  EXPECT_EQ(logs.find('\x1b'), std::string::npos) << "NO_COLOR is set: " << logs;
}

TEST(HeadlessTest, ColoursLogLinesUnlessNoColorIsSet) {
  Viewer coloured({"NO_COLOR="});  // set but empty: colours stay on
  EXPECT_EQ(coloured.finish(), 0);
  // Code 32 is green and 0 resets the colour; the padding of the level lies inside the coloured
  // part.
  EXPECT_NE(coloured.standard_error().find("\x1b[32m INFO\x1b[0m"), std::string::npos)
      << coloured.standard_error();
}

TEST(HeadlessTest, ReportsAnUnreadableLogFilterAndLogsNothing) {
  // The first part, `info`, is readable on its own, but one bad level discards the whole filter.
  Viewer viewer({"KELVANE_LOG=info,kelvane_viewer_lib=loud"});
  EXPECT_EQ(viewer.call(R"({"id":1,"cmd":"get_frame"})"), ok(1, nullptr));
  EXPECT_EQ(viewer.finish(), 0);
  // Compared in full: this message is everything on standard error, although a call was served.
  EXPECT_EQ(viewer.standard_error(),
            "KELVANE_LOG could not be parsed: `loud` in `kelvane_viewer_lib=loud` is not a level "
            "(trace, debug, info, warn, error, off); nothing will be logged\n");
}

TEST(HeadlessTest, RefusesAnUnknownArgumentWithTheUsageStatus) {
  Viewer viewer({}, {"--headles"});
  EXPECT_EQ(viewer.raw_line(), std::nullopt);
  // Status 2 marks wrong usage, and nothing went to standard output before it.
  EXPECT_EQ(viewer.finish(), 2);
  EXPECT_EQ(
      viewer.standard_error().rfind("kelvane-viewer: unknown argument `--headles`\nusage: ", 0), 0u)
      << viewer.standard_error();
}

}  // namespace
}  // namespace kelvane_viewer_lib
