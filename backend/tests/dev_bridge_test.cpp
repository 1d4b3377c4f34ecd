// The development bridge: who may connect, and calls going through it to the real dispatcher.

#include "bridge/dev_bridge.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using kelvane_viewer_lib::bridge::DevBridge;
using kelvane_viewer_lib::bridge::DevBridgeOptions;
using kelvane_viewer_lib::bridge::Dispatcher;
using kelvane_viewer_lib::session::SessionState;

constexpr const char* page_origin = "http://localhost:4173";

// Port 0 leaves the choice to the system, so bridges can exist side by side and tests ask port()
// for the real number. The bridge is built directly in the caller's variable, without a copy or a
// move.
DevBridge make_bridge() { return DevBridge(Dispatcher(SessionState()), {0, {page_origin}}); }

// A WebSocket client that opens with a chosen target and Origin header.
struct Client {
  // Declared before the stream, which is constructed from it and must be destroyed first.
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  http::response<http::string_body> response;  // the server's answer to the upgrade request

  // True when the upgrade succeeded.
  bool open(std::uint16_t port, const std::string& target, std::optional<std::string> origin) {
    ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
      // Without a value the header is left out altogether, which is a different request from one
      // with an empty Origin.
      if (origin) request.set(http::field::origin, *origin);
    }));
    websocket::response_type upgrade;
    // With an error code a refusal does not throw, so a test can go on to look at the status.
    // Anything but a 101 answer sets the error.
    beast::error_code error;
    ws.handshake(upgrade, "127.0.0.1:" + std::to_string(port), target, error);
    // Copied into the member so that the status can still be checked after open() has returned.
    response.result(upgrade.result());
    response.body() = upgrade.body();
    return !error;
  }

  void send(const std::string& text) {
    ws.text(true);
    ws.write(asio::buffer(text));
  }

  json receive() {
    // One read takes one whole message, and the buffer is new for each, so nothing of an earlier
    // answer is left in it. The call blocks until a message arrives.
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_TRUE(ws.got_text());
    return json::parse(beast::buffers_to_string(buffer.data()));
  }
};

TEST(DevBridgeTest, DrawsA64HexDigitTokenPerBridgeAndAnnouncesItsLoopbackAddress) {
  auto first = make_bridge();
  auto second = make_bridge();
  EXPECT_EQ(first.token().size(), 64u);
  EXPECT_EQ(first.token().find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two bridges in one process must not share a token, or the page of one could connect to the
  // other.
  EXPECT_NE(first.token(), second.token());
  EXPECT_NE(first.port(), 0);
  EXPECT_EQ(first.address(),
            "ws://127.0.0.1:" + std::to_string(first.port()) + "/?token=" + first.token());
}

TEST(DevBridgeTest, RefusesEveryUpgradeWithoutTheRightTokenAndOriginWithA403) {
  auto bridge = make_bridge();
  std::string wrong_token = bridge.token();
  // Swaps the last digit for another valid one: a token ending in a becomes one ending in 0, and
  // one ending in 0 ends in 1. Length and alphabet stay right, so the refusal can only come from
  // comparing the value.
  wrong_token.back() = wrong_token.back() == '0' ? '1' : '0';

  struct Case {
    const char* name;
    std::string target;
    std::optional<std::string> origin;
  };
  // Each row departs from an accepted request in one respect, so a check that stopped working
  // would show up under its own name. The prefix row sends the first 32 of the 64 digits, which
  // catches a comparison that stops at the shorter length.
  const std::vector<Case> cases = {
      {"no token", "/", page_origin},
      {"empty token", "/?token=", page_origin},
      {"wrong token", "/?token=" + wrong_token, page_origin},
      {"token prefix", "/?token=" + bridge.token().substr(0, 32), page_origin},
      {"other path", "/other?token=" + bridge.token(), page_origin},
      {"other origin", "/?token=" + bridge.token(), std::string("http://evil.example")},
      {"origin differs in port", "/?token=" + bridge.token(), std::string("http://localhost:5173")},
      {"no origin", "/?token=" + bridge.token(), std::nullopt},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.name);
    // Every case needs a connection of its own, because a refused stream cannot be opened again.
    Client client;
    EXPECT_FALSE(client.open(bridge.port(), refused.target, refused.origin));
    EXPECT_EQ(client.response.result(), http::status::forbidden);
  }
}

TEST(DevBridgeTest, AcceptsItsOwnTokenFromAnAllowedOrigin) {
  auto bridge = make_bridge();
  Client client;
  ASSERT_TRUE(client.open(bridge.port(), "/?token=" + bridge.token(), page_origin));
  EXPECT_EQ(client.response.result(), http::status::switching_protocols);
}

TEST(DevBridgeTest, FallsBackToTheViteDevServerOriginsWhenNoneAreGiven) {
  // Empty options: neither a port nor an origin is given.
  DevBridge bridge(Dispatcher(SessionState()), {});
  for (const char* origin : {"http://localhost:5173", "http://127.0.0.1:5173"}) {
    Client client;
    EXPECT_TRUE(client.open(bridge.port(), "/?token=" + bridge.token(), std::string(origin)))
        << origin;
  }
  Client other;
  // The origin that make_bridge() allows is refused here, so the fallback is a fixed pair and not
  // a rule that lets everything in.
  EXPECT_FALSE(other.open(bridge.port(), "/?token=" + bridge.token(), std::string(page_origin)));
}

// Every IPv4 address of this computer's interfaces that is not a loopback address.
std::vector<asio::ip::address_v4> outside_addresses() {
  std::vector<asio::ip::address_v4> found;
  ifaddrs* list = nullptr;
  // A failure here looks like a computer without outside addresses, and the test that asks is
  // skipped.
  if (getifaddrs(&list) != 0) return found;
  for (auto* entry = list; entry; entry = entry->ifa_next) {
    // An interface may have no address at all, so the pointer is checked before the family is
    // read.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    asio::ip::address_v4 address(ntohl(in->sin_addr.s_addr));
    if (!address.is_loopback()) found.push_back(address);
  }
  // The addresses were copied out, so nothing in the result points into the list.
  freeifaddrs(list);
  return found;
}

TEST(DevBridgeTest, ListensOnLoopbackOnly) {
  auto bridge = make_bridge();
  const auto addresses = outside_addresses();
  if (addresses.empty()) GTEST_SKIP() << "this computer has no non-loopback IPv4 address";
  for (const auto& address : addresses) {
    asio::io_context io;
    tcp::socket socket(io);
    beast::error_code error;
    socket.connect(tcp::endpoint(address, bridge.port()), error);
    // Refused is the answer of a reachable address where nobody listens on the port. Success or
    // another error, such as a timeout, fails the test.
    EXPECT_EQ(error, asio::error::connection_refused) << address.to_string();
  }
}

TEST(DevBridgeTest, AnswersCallsWithTheirIdsThroughTheDispatcher) {
  auto bridge = make_bridge();
  Client client;
  ASSERT_TRUE(client.open(bridge.port(), "/?token=" + bridge.token(), page_origin));

  // All calls share one connection, so the rows also show that a bad message does not end it. An
  // id comes back with its own type, 1 as a number and "two" as a string; where none can be read,
  // the answer carries null. The second call has no args at all and is still accepted.
  const std::vector<std::pair<std::string, json>> calls = {
      {R"({"id":1,"cmd":"get_remote_stats","args":{}})", json{{"id", 1}, {"ok", nullptr}}},
      {R"({"id":"two","cmd":"get_frame"})", json{{"id", "two"}, {"ok", nullptr}}},
      {R"({"id":3,"cmd":"Login","args":{}})",
       json{{"id", 3}, {"error", "Command Login not found"}}},
      {R"({"id":4,"cmd":"login","args":{"username":"a","password":"b"}})",
       json{{"id", 4},
            {"error",
             "invalid args `serverUrl` for command `login`: command login missing required key "
             "serverUrl"}}},
      {R"(not json)", json{{"id", nullptr}, {"error", "invalid request: the message is not JSON"}}},
      {R"({"cmd":"get_frame"})", json{{"id", nullptr}, {"error", "invalid request: missing \"id\""}}},
  };
  for (const auto& [call, expected] : calls) {
    SCOPED_TRACE(call);
    client.send(call);
    EXPECT_EQ(client.receive(), expected);
  }
}

// A TCP server on loopback that accepts connections and never answers, so that an HTTP call
// against it stays outstanding until the test lets go of it.
struct SilentServer {
  asio::io_context io;
  // Listening is enough for a client to connect; port 0 again leaves the number to the system.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

TEST(DevBridgeTest, RunsCallsConcurrentlyAndAnswersInTheOrderTheyFinish) {
  auto bridge = make_bridge();
  SilentServer silent;
  Client client;
  ASSERT_TRUE(client.open(bridge.port(), "/?token=" + bridge.token(), page_origin));

  const std::string server_url = "http://127.0.0.1:" + std::to_string(silent.port());
  client.send(json{{"id", 1},
                   {"cmd", "login"},
                   {"args", {{"serverUrl", server_url}, {"username", "u"}, {"password", "p"}}}}
                  .dump());
  tcp::socket held(silent.io);
  silent.acceptor.accept(held);  // the login request has reached the server and waits there

  client.send(R"({"id":2,"cmd":"get_remote_stats","args":{}})");
  // receive() takes the next message on the connection, so getting id 2 here proves that call 1,
  // sent earlier, has not been answered and does not hold up the second.
  EXPECT_EQ(client.receive(), (json{{"id", 2}, {"ok", nullptr}}));

  held.close();  // the server hangs up without an answer: the login fails now
  const auto login = client.receive();
  EXPECT_EQ(login["id"], 1);
  // Only the presence of an error is checked, since its wording depends on how the HTTP call
  // notices the closed connection.
  EXPECT_TRUE(login.contains("error")) << login.dump();
}

}  // namespace
