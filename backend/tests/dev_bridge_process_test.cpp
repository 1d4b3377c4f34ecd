// `kelvane-viewer --headless --dev-bridge`: the real executable announces its bridge on standard
// error and serves the page's calls there, beside the headless bridge on standard input.
#include "support/child_process.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using kelvane_viewer_lib::testing::ChildProcess;

// The process id keeps test programs that run at the same time apart, and the counter keeps the
// viewers of one program apart: process 4242 gets names ending in 4242_0, then 4242_1.
std::string temporary_path() {
  static int counter = 0;
  return ::testing::TempDir() + "kv_dev_bridge_stderr_" + std::to_string(::getpid()) + "_" +
         std::to_string(counter++);
}

// Returns whatever has been written so far. A file that does not exist yet reads as an empty
// string, so polling may begin before the shell has created it.
std::string read_file(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The viewer with its standard error sent to a file that the test reads.
class Viewer {
 public:
  explicit Viewer(const std::vector<std::string>& arguments)
      : stderr_path_(temporary_path()), process_(command(arguments, stderr_path_)) {}
  // The process is finished before its file is removed. A test may have called finish() already,
  // so this can be the second call on the same process.
  ~Viewer() {
    process_.finish();
    std::remove(stderr_path_.c_str());
  }

  std::string standard_error() const { return read_file(stderr_path_); }

  // The port and token of the "dev bridge: ws://127.0.0.1:PORT/?token=TOKEN" line.
  std::optional<std::pair<std::uint16_t, std::string>> announced_bridge() const {
    // The closing newline is part of the pattern, so a line that is only half written does not
    // match and no shortened token is taken from it.
    static const std::regex line(R"(dev bridge: ws://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})\n)");
    // Up to 500 reads with 20 ms between them give the viewer about 10 seconds to start.
    for (int attempt = 0; attempt < 500; ++attempt) {
      std::smatch found;
      // The match holds iterators into this string, so the text needs a name and must live until
      // the groups are copied out.
      const auto text = standard_error();
      if (std::regex_search(text, found, line)) {
        return std::pair{static_cast<std::uint16_t>(std::stoi(found[1])), found[2].str()};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  int finish() { return process_.finish(); }

 private:
  static std::vector<std::string> command(const std::vector<std::string>& arguments,
                                          const std::string& stderr_path) {
    // The word after the script becomes $0 and the path becomes $1, which shift drops, so "$@" is
    // the viewer and its arguments, passed on without another round of quoting. With exec the
    // viewer replaces the shell, and the exit status is the viewer's own.
    std::vector<std::string> argv{"/bin/sh", "-c", "f=$1; shift; exec \"$@\" 2>\"$f\"", "sh",
                                  stderr_path, KV_VIEWER_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  // Declared before process_ because members are initialised in this order and the command line is
  // built from the path.
  std::string stderr_path_;
  ChildProcess process_;
};

// Opens a WebSocket to the bridge; the status of the server's answer to the upgrade.
http::status open(websocket::stream<tcp::socket>& ws, std::uint16_t port, const std::string& target,
                  const std::string& origin) {
  ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  // The decorator must be set before the handshake, which builds the upgrade request.
  ws.set_option(websocket::stream_base::decorator(
      [origin](websocket::request_type& request) { request.set(http::field::origin, origin); }));
  websocket::response_type response;
  // A refused upgrade sets this error as well, but the tests judge by the HTTP status, which the
  // response carries either way.
  beast::error_code ignored;
  ws.handshake(response, "127.0.0.1", target, ignored);
  return response.result();
}

TEST(DevBridgeProcessTest, AnnouncesItsAddressAndServesThePageFromTheGivenOrigin) {
  Viewer viewer({"--headless", "--dev-bridge", "--dev-origin", "http://127.0.0.1:4173"});
  const auto bridge = viewer.announced_bridge();
  ASSERT_TRUE(bridge) << viewer.standard_error();
  const auto& [port, token] = *bridge;

  asio::io_context io;
  websocket::stream<tcp::socket> refused(io);
  // The token is right here, so only the origin can be the cause of the 403.
  EXPECT_EQ(open(refused, port, "/?token=" + token, "http://localhost:5173"), http::status::forbidden);

  websocket::stream<tcp::socket> page(io);
  ASSERT_EQ(open(page, port, "/?token=" + token, "http://127.0.0.1:4173"),
            http::status::switching_protocols);
  page.text(true);
  page.write(asio::buffer(std::string(R"({"id":7,"cmd":"get_remote_clipboard","args":{}})")));
  beast::flat_buffer buffer;
  page.read(buffer);
  EXPECT_EQ(json::parse(beast::buffers_to_string(buffer.data())), (json{{"id", 7}, {"ok", nullptr}}));

  // The token appears once, on its own line, and in no log line.
  const auto text = viewer.standard_error();
  // The token was read from this same output, so it occurs at least once; equal first and last
  // positions mean exactly once.
  EXPECT_EQ(text.find(token), text.rfind(token));
}

TEST(DevBridgeProcessTest, ListensOnTheRequestedPort) {
  // Port 0 lets the system pick a free port. The inner block closes the probe before the viewer
  // starts, since the viewer could not listen on the port while the probe held it.
  std::uint16_t free_port = 0;
  {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    free_port = probe.local_endpoint().port();
  }
  Viewer viewer({"--headless", "--dev-bridge", "--dev-bridge-port", std::to_string(free_port)});
  const auto bridge = viewer.announced_bridge();
  ASSERT_TRUE(bridge) << viewer.standard_error();
  EXPECT_EQ(bridge->first, free_port);
}

// A port that cannot be listened on is a fatal start-up failure (101); a bad option value is a
// usage error (2).
TEST(DevBridgeProcessTest, StopsOnAPortThatCannotBeUsedOrABadPortOption) {
  asio::io_context io;
  // Stays open until the test ends, which keeps the port occupied for the first case.
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto port = std::to_string(taken.local_endpoint().port());

  struct Case {
    std::vector<std::string> arguments;
    // Looked for as a part of the output: the first message ends in ": " because the system's own
    // reason follows it.
    std::string message;
    int status;
  };
  const std::vector<Case> cases = {
      {{"--headless", "--dev-bridge", "--dev-bridge-port", port},
       "kelvane-viewer: the development bridge cannot listen on 127.0.0.1:" + port + ": ", 101},
      {{"--headless", "--dev-bridge", "--dev-bridge-port", "70000"},
       "kelvane-viewer: `--dev-bridge-port` needs a port number from 0 to 65535, not `70000`\n", 2},
      {{"--headless", "--dev-bridge", "--dev-bridge-port", "80a"},
       "kelvane-viewer: `--dev-bridge-port` needs a port number from 0 to 65535, not `80a`\n", 2},
      {{"--headless", "--dev-bridge", "--dev-origin"},
       "kelvane-viewer: `--dev-origin` needs a value\n", 2},
  };
  for (const auto& failing : cases) {
    SCOPED_TRACE(failing.message);
    Viewer viewer(failing.arguments);
    // Waiting for the exit first means that the output read below is complete.
    EXPECT_EQ(viewer.finish(), failing.status);
    EXPECT_NE(viewer.standard_error().find(failing.message), std::string::npos)
        << viewer.standard_error();
  }
}

}  // namespace
