// The demo server as the viewer and the tests meet it: its account API, the viewer and agent
// WebSocket endpoints, the relay with its scriptable agent, and TLS.

#include "crypto/e2e_crypto.h"
#include "support/demo_server_process.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <regex>
#include <set>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using kelvane_viewer_lib::crypto::E2ECrypto;
using kelvane_viewer_lib::testing::DemoServerProcess;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Runs one coroutine on a private io_context to completion; rethrows what it throws.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  // Filled by the completion handler, which captures these locals by reference; that works because
  // this function does not return before io.run() does.
  std::optional<T> result;
  std::exception_ptr failure;
  // On an exception the handler still receives a T, but it carries no result, so it is dropped and
  // the exception is rethrown after run() has returned.
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    failure = error;
    if (!error) result = std::move(value);
    io.stop();  // a WebSocket's idle timer would otherwise keep run() going
  });
  // The previous call on this io_context ended with stop(). Without restart() the next run() would
  // return at once and the coroutine would never proceed.
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

websocket::stream_base::timeout test_timeouts() {
  // A server that stops answering fails the read instead of hanging the test.
  return websocket::stream_base::timeout{std::chrono::seconds(10), std::chrono::seconds(10), false};
}

// One received item of a viewer connection: a message, or how the connection ended.
struct Received {
  // Empty both for an empty message and for a failed read, so look at error to tell them apart.
  Bytes data;
  beast::error_code error;
};

// A plain WebSocket client standing in for the viewer's stream connection.
class ViewerClient {
 public:
  // A refused WebSocket upgrade is kept in handshake_ for the test to inspect, while a failed TCP
  // connect throws. The lambda's captures live in its temporary closure, which lasts until run()
  // returns, so the coroutine may use them throughout.
  ViewerClient(std::uint16_t port, const std::string& target) : ws_(io_) {
    handshake_ = run(io_, [&]() -> asio::awaitable<beast::error_code> {
      co_await beast::get_lowest_layer(ws_).async_connect(
          asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), asio::use_awaitable);
      // Set before the handshake so that the 10-second limit covers it too.
      ws_.set_option(test_timeouts());
      // The server's HTTP reply lands in response_ even when it declines the upgrade, which is
      // where refused_status() gets its number.
      auto [ec] = co_await ws_.async_handshake(response_, "127.0.0.1:" + std::to_string(port),
                                               target, asio::as_tuple(asio::use_awaitable));
      co_return ec;
    }());
    // Beast sends text frames unless told otherwise, and key messages and envelopes are arbitrary
    // bytes.
    ws_.binary(true);
  }

  // An error_code converts to true when it holds an error, so no error means the upgrade
  // succeeded.
  bool open() const { return !handshake_; }
  unsigned refused_status() const { return response_.result_int(); }

  void send(const Bytes& message) {
    // Returns an int that nobody reads, because run() keeps its result in an optional<T> and
    // cannot do that for void. A failed write throws through run() into the test.
    run(io_, [&]() -> asio::awaitable<int> {
      co_await ws_.async_write(asio::buffer(message), asio::use_awaitable);
      co_return 0;
    }());
  }
  // Blocks until a message, a close or the idle timeout. Read errors are returned rather than
  // thrown, since several tests expect the connection to end.
  Received receive() {
    return run(io_, [&]() -> asio::awaitable<Received> {
      beast::flat_buffer buffer;
      auto [ec, size] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      const auto* data = static_cast<const std::uint8_t*>(buffer.data().data());
      // Copies the bytes out before the local buffer goes away.
      co_return Received{ec ? Bytes() : Bytes(data, data + size), ec};
    }());
  }
  void close() {
    run(io_, [&]() -> asio::awaitable<int> {
      // Waits for the closing handshake and ignores its outcome, as the other side may already be
      // gone.
      co_await ws_.async_close(websocket::close_reason{}, asio::as_tuple(asio::use_awaitable));
      co_return 0;
    }());
  }

 private:
  // Declared before ws_ because the stream is built on it, and members are constructed in this
  // order and destroyed in reverse.
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  websocket::response_type response_;
  beast::error_code handshake_;
};

std::string viewer_target(const std::string& session_id, const std::string& token) {
  // Values go into the query as they are, without percent-encoding, so they must not contain
  // reserved characters.
  return "/ws/viewer?session_id=" + session_id + "&token=" + token;
}

// The bare key message that opens a stream: the byte 0x06 followed by the 32-byte public key, 33
// bytes in all.
Bytes key_message(const E2ECrypto& crypto) {
  Bytes message(1 + E2ECrypto::kPublicKeySize);
  message[0] = 0x06;
  std::copy(crypto.public_key().begin(), crypto.public_key().end(), message.begin() + 1);
  return message;
}

// Reads the counter out of an envelope's nonce, bytes 4 to 11 with the lowest first. It shifts in
// the highest byte first: if byte 4 is 0x01, byte 5 is 0x02 and the rest are 0, the result is
// 0x0201, or 513. An envelope shorter than 12 bytes throws from at().
std::uint64_t counter_of(const Bytes& envelope) {
  std::uint64_t counter = 0;
  for (int i = 7; i >= 0; --i) counter = counter << 8 | envelope.at(4 + static_cast<std::size_t>(i));
  return counter;
}

using kelvane_viewer_lib::testing::DemoHttpReply;

json body_of(const DemoHttpReply& reply) { return reply.json(); }

// ---------------------------------------------------------------------------------------------
// Account API

class DemoApiTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each one gets a server of its own and
  // accounts registered in one test are unknown in the next.
  DemoServerProcess server_;

  DemoHttpReply post(std::string_view target, const json& body, std::string_view token = {}) {
    return server_.request("POST", target, body.dump(), token);
  }
};

TEST_F(DemoApiTest, PrintsItsDemoAccountAndAcceptsIt) {
  const auto lines = server_.output_lines();
  ASSERT_FALSE(lines.empty());
  // The exact wording matters: this is how a person starting the server learns the sign-in
  // details.
  EXPECT_EQ(lines.front(), "demo account: demo / kelvane-demo");
  EXPECT_EQ(server_.login().size(), 64u);
}

TEST_F(DemoApiTest, RegisteredUserSignsInListsMachinesAndCreatesASession) {
  auto registered = post("/api/auth/register",
                         {{"username", "alice"}, {"email", "alice@example.com"}, {"password", "correct horse"}});
  EXPECT_EQ(registered.status, 201u) << registered.body;

  auto login = post("/api/auth/login", {{"username", "alice"}, {"password", "correct horse"}});
  ASSERT_EQ(login.status, 200u) << login.body;
  const json signed_in = body_of(login);
  const std::string token = signed_in.at("token");
  // 64 lower-case hex digits, which is 32 bytes.
  EXPECT_THAT(token, ::testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_EQ(signed_in.at("username"), "alice");
  EXPECT_TRUE(signed_in.at("user_id").is_string());
  // A second sign-in gets a token of its own.
  EXPECT_NE(post("/api/auth/login", {{"username", "alice"}, {"password", "correct horse"}}).json().at("token"), token);

  auto machines = server_.request("GET", "/api/machines", {}, token);
  ASSERT_EQ(machines.status, 200u);
  const json list = body_of(machines);
  ASSERT_EQ(list.size(), 2u);
  std::vector<std::string> keys;
  for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
  // The server writes its records in this order; nlohmann::json sorts, so compare as a set.
  EXPECT_THAT(keys, ::testing::UnorderedElementsAre("id", "machine_name", "os_info", "is_online", "last_seen"));
  // Field order is checked on the raw text, since parsing loses it. The pattern stops at the
  // opening quote of os_info because that value is not fixed.
  EXPECT_NE(machines.body.find(R"({"id":"demo-desktop","machine_name":"Demo Desktop","os_info":")"),
            std::string::npos) << machines.body;
  EXPECT_EQ(list[0].at("is_online"), true);
  EXPECT_EQ(list[1].at("id"), "office-laptop");
  EXPECT_EQ(list[1].at("is_online"), false);
  EXPECT_TRUE(list[1].at("os_info").is_string());
  // UTC time in whole seconds with a trailing Z.
  EXPECT_THAT(list[1].at("last_seen").get<std::string>(),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));

  auto created = post("/api/sessions/create", {{"machine_id", "demo-desktop"}}, token);
  ASSERT_EQ(created.status, 200u) << created.body;
  EXPECT_FALSE(body_of(created).at("session_id").get<std::string>().empty());
}

// One row of the table below. The rows are brace-initialised by position, so a new field has to be
// added to each of them in the same place. token_override has an effect only where with_token is
// true.
struct RefusedRequest {
  const char* name;
  const char* method;
  const char* target;
  std::string body;
  bool with_token;
  std::string token_override;  // used instead of a valid token when not empty
  unsigned status;
  std::string error;  // empty: any non-empty error text
};

TEST_F(DemoApiTest, RefusesBadRequestsWithStatusAndErrorText) {
  // Has to come first: the duplicate, wrong-password and token rows all rely on bob existing.
  ASSERT_EQ(post("/api/auth/register", {{"username", "bob"}, {"email", "bob@example.com"}, {"password", "password1"}}).status, 201u);
  const std::string token = server_.login("bob", "password1");
  // Each row breaks one thing. The duplicate email uses a new username and different letter case,
  // so it also shows that addresses are compared without regard to case. A wrong password and an
  // unknown user must give the same status and text, so the reply does not reveal which names
  // exist.
  const std::vector<RefusedRequest> rows = {
      {"duplicate user", "POST", "/api/auth/register",
       R"({"username":"bob","email":"other@example.com","password":"password1"})", false, "", 409, ""},
      {"duplicate email", "POST", "/api/auth/register",
       R"({"username":"bob2","email":"BOB@example.com","password":"password1"})", false, "", 409, ""},
      {"register body not JSON", "POST", "/api/auth/register", "username=bob", false, "", 400, ""},
      {"register without email", "POST", "/api/auth/register",
       R"({"username":"carol","password":"password1"})", false, "", 400, ""},
      {"register with a number", "POST", "/api/auth/register",
       R"({"username":7,"email":"c@example.com","password":"password1"})", false, "", 400, ""},
      {"register bad email", "POST", "/api/auth/register",
       R"({"username":"carol","email":"carol","password":"password1"})", false, "", 400, ""},
      {"register short password", "POST", "/api/auth/register",
       R"({"username":"carol","email":"c@example.com","password":"short"})", false, "", 400, ""},
      {"wrong password", "POST", "/api/auth/login", R"({"username":"bob","password":"password2"})",
       false, "", 401, "Invalid credentials"},
      {"unknown user", "POST", "/api/auth/login", R"({"username":"nobody","password":"password1"})",
       false, "", 401, "Invalid credentials"},
      {"login body not an object", "POST", "/api/auth/login", "[]", false, "", 400, ""},
      {"machines without token", "GET", "/api/machines", "", false, "", 401, ""},
      {"machines with wrong token", "GET", "/api/machines", "", true, std::string(64, 'a'), 401, ""},
      {"session without token", "POST", "/api/sessions/create", R"({"machine_id":"demo-desktop"})",
       false, "", 401, ""},
      {"session for unknown machine", "POST", "/api/sessions/create", R"({"machine_id":"nope"})",
       true, "", 404, "Machine not found"},
      {"session for offline machine", "POST", "/api/sessions/create",
       R"({"machine_id":"office-laptop"})", true, "", 409, "Machine is offline"},
      {"session without machine", "POST", "/api/sessions/create", R"({})", true, "", 400, ""},
      {"unknown path", "GET", "/api/nothing", "", false, "", 404, ""},
      {"wrong method", "GET", "/api/auth/login", "", false, "", 405, ""},
      {"test control is off without its flag", "GET", "/test/state", "", false, "", 404, ""},
  };
  // A second server started without the test control, needed for the last row; the fixture's own
  // server has it switched on.
  DemoServerProcess plain({"--agent", "test", "--password-iterations", "1000"});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Both branches are lvalues of the same type, so this binds a reference and does not copy a
    // server.
    const auto& target_server = std::string(row.target) == "/test/state" ? plain : server_;
    const std::string bearer = row.token_override.empty() ? token : row.token_override;
    auto reply = target_server.request(row.method, row.target, row.body, row.with_token ? bearer : "");
    EXPECT_EQ(reply.status, row.status) << reply.body;
    const json body = body_of(reply);
    // Whatever the reason for the refusal, unknown paths and wrong methods included, the body must
    // be a JSON object with a string under "error".
    ASSERT_TRUE(body.is_object() && body.contains("error") && body["error"].is_string()) << reply.body;
    if (row.error.empty()) {
      EXPECT_FALSE(body["error"].get<std::string>().empty());
    } else {
      EXPECT_EQ(body["error"], row.error);
    }
  }
}

// Replacing the demo account must also retire the default one, so the old name and password have
// to fail. login() throws when the server refuses it.
TEST(DemoServerSettingsTest, DemoPasswordIsASetting) {
  DemoServerProcess server({"--agent", "none", "--demo-user", "eve", "--demo-password", "another-secret",
                            "--password-iterations", "1000"});
  EXPECT_EQ(server.output_lines().at(0), "demo account: eve / another-secret");
  EXPECT_NO_THROW(server.login("eve", "another-secret"));
  EXPECT_THROW(server.login("demo", "kelvane-demo"), std::runtime_error);
  // Without its agent the demo machine is offline.
  auto reply = server.request("POST", "/api/sessions/create", R"({"machine_id":"demo-desktop"})",
                              server.login("eve", "another-secret"));
  EXPECT_EQ(reply.status, 409u);
}

// A large fleet for the machine list: distinct ids and names, the two built-in machines first,
// some of the made-up ones online (a session can be created on them), the others offline with a
// last-seen time.
TEST(DemoServerSettingsTest, MachinesOptionListsThatManyDistinctMachines) {
  // The option gives the total, not an addition: 500 includes the two built-in machines.
  DemoServerProcess server({"--agent", "none", "--machines", "500", "--password-iterations", "1000"});
  const std::string token = server.login();
  const json machines = server.request("GET", "/api/machines", {}, token).json();
  ASSERT_TRUE(machines.is_array());
  ASSERT_EQ(machines.size(), 500u);
  EXPECT_EQ(machines[0]["id"], "demo-desktop");
  EXPECT_EQ(machines[1]["id"], "office-laptop");
  std::set<std::string> ids;
  std::set<std::string> names;
  // Points into the parsed list, which stays unchanged until the end of the test.
  const json* online = nullptr;
  const json* offline = nullptr;
  for (const json& machine : machines) {
    ids.insert(machine["id"].get<std::string>());
    names.insert(machine["machine_name"].get<std::string>());
    // Skips the built-in machines, so the online and the offline example both come from the
    // made-up ones; the first of each kind is kept.
    if (machine["id"].get<std::string>().starts_with("fleet-")) {
      if (machine["is_online"] == true && online == nullptr) online = &machine;
      if (machine["is_online"] == false && offline == nullptr) offline = &machine;
    }
  }
  // A set drops repeats, so 500 entries mean that no id occurs twice.
  EXPECT_EQ(ids.size(), 500u);
  EXPECT_EQ(names.size(), 500u);
  ASSERT_NE(online, nullptr);
  ASSERT_NE(offline, nullptr);
  EXPECT_TRUE((*offline)["last_seen"].is_string());
  const std::string online_id = (*online)["id"];
  const std::string offline_id = (*offline)["id"];
  // The listed state must agree with what session creation does: 200 for the online machine, 409
  // for the offline one.
  EXPECT_EQ(server.request("POST", "/api/sessions/create", json{{"machine_id", online_id}}.dump(), token).status, 200u);
  EXPECT_EQ(server.request("POST", "/api/sessions/create", json{{"machine_id", offline_id}}.dump(), token).status, 409u);
}

// ---------------------------------------------------------------------------------------------
// Stream endpoints and relay

class DemoRelayTest : public ::testing::Test {
 protected:
  // The session is created with the demo account's token, which makes that account its owner. The
  // refusal test further down relies on this.
  void SetUp() override {
    token_ = server_.login();
    session_ = server_.create_session(token_);
  }
  // Prints the server's output when a test has failed. server_ is still alive here, as fixture
  // members are destroyed after TearDown.
  void TearDown() override {
    if (!HasFailure()) return;
    for (const auto& line : server_.output_lines()) std::cerr << "demo server: " << line << "\n";
  }

  // Connects as the viewer, sends the key, and derives the key from the agent's answer.
  std::unique_ptr<ViewerClient> connect_keyed(E2ECrypto& crypto) {
    auto viewer = std::make_unique<ViewerClient>(server_.port(), viewer_target(session_, token_));
    EXPECT_TRUE(viewer->open());
    viewer->send(key_message(crypto));
    Received agent_key = viewer->receive();
    EXPECT_FALSE(agent_key.error) << agent_key.error.message();
    EXPECT_EQ(agent_key.data.size(), 33u);
    EXPECT_EQ(agent_key.data.at(0), 0x06);
    // Skips the leading 0x06. The caller's cipher is keyed here for good, so each call needs a
    // fresh E2ECrypto.
    EXPECT_TRUE(crypto.derive_shared_key(std::span(agent_key.data).subspan(1)));
    // Waits for the agent's side as well, so that a test can send sealed messages straight away
    // and have them opened.
    EXPECT_TRUE(server_.wait_agent_event("key_derived"));
    return viewer;
  }

  DemoServerProcess server_;
  std::string token_;
  std::string session_;
};

TEST_F(DemoRelayTest, ViewerUpgradeIsRefusedWithoutTheOwnersTokenAndSession) {
  ASSERT_EQ(server_.request("POST", "/api/auth/register",
                            R"({"username":"mallory","email":"m@example.com","password":"password1"})")
                .status,
            201u);
  // A valid token that belongs to another account. It separates the two refusals below: 401 for a
  // token that is missing or wrong, 403 for a good token used on a session its owner does not
  // hold.
  const std::string other_token = server_.login("mallory", "password1");
  struct Row {
    const char* name;
    std::string target;
    unsigned status;
  };
  const std::vector<Row> rows = {
      {"wrong token", viewer_target(session_, std::string(64, '0')), 401},
      {"no token", "/ws/viewer?session_id=" + session_, 401},
      {"someone else's session", viewer_target(session_, other_token), 403},
      {"unknown session", viewer_target("no-such-session", token_), 403},
      {"agent endpoint with a wrong key", "/ws/agent?machine_id=demo-desktop&agent_key=00", 401},
      {"agent endpoint for the offline machine", "/ws/agent?machine_id=office-laptop&agent_key=", 401},
      {"unknown endpoint", "/ws/other", 404},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ViewerClient client(server_.port(), row.target);
    EXPECT_FALSE(client.open());
    EXPECT_EQ(client.refused_status(), row.status);
  }
  // The refused attempts must not have used up or damaged the session, so its owner can still
  // connect.
  EXPECT_TRUE(ViewerClient(server_.port(), viewer_target(session_, token_)).open());
}

TEST_F(DemoRelayTest, SealedTrafficPassesBothWaysWithTheAgentsOwnCounter) {
  E2ECrypto crypto;
  auto viewer = connect_keyed(crypto);

  const Bytes mouse = {0x04, 0xff, 0x7f, 0x00, 0x80, 0x00, 0x01, 0x00, 0x00};
  const Bytes mode = {0x10, 0x01};
  viewer->send(*crypto.encrypt(mouse));
  viewer->send(*crypto.encrypt(mode));
  // The agent reports plaintexts, so equality shows that both messages were opened intact and in
  // the order sent.
  EXPECT_EQ(server_.agent_received(2), (std::vector<Bytes>{mouse, mode}));

  // One type byte, the text length as 32 bits with the lowest byte first (2), then the text
  // itself.
  const Bytes clipboard = {0x0a, 0x02, 0x00, 0x00, 0x00, 'h', 'i'};
  const Bytes empty;
  server_.agent_send({clipboard, empty, {0x01, 0x02}});
  const Received first = viewer->receive();
  const Received second = viewer->receive();
  const Received third = viewer->receive();
  // The viewer has already sealed two messages, yet the agent's first carries 0, so each side
  // keeps a count of its own.
  EXPECT_EQ(counter_of(first.data), 0u);
  EXPECT_EQ(counter_of(second.data), 1u);
  EXPECT_EQ(counter_of(third.data), 2u);
  EXPECT_EQ(crypto.decrypt(first.data), clipboard);
  EXPECT_EQ(crypto.decrypt(second.data), empty);
  EXPECT_EQ(crypto.decrypt(third.data), (Bytes{0x01, 0x02}));
}

// The test control takes messages as hex, so a 1 MiB clipboard text is a body of over 2 MiB.
TEST_F(DemoRelayTest, TestControlSendsAMebibyteOfClipboardText) {
  E2ECrypto crypto;
  auto viewer = connect_keyed(crypto);
  // The length bytes 00 00 10 00, lowest first, are 0x00100000 or 1,048,576. With the 5-byte
  // header the message is 1,048,581 bytes, which makes 2,097,162 hex digits in the control
  // request.
  Bytes clipboard = {0x0a, 0x00, 0x00, 0x10, 0x00};  // 1 MiB of text follows
  clipboard.resize(clipboard.size() + 1024 * 1024, 'c');
  server_.agent_send({clipboard});
  const Received received = viewer->receive();
  ASSERT_FALSE(received.error) << received.error.message();
  EXPECT_EQ(crypto.decrypt(received.data), clipboard);
}

// The body is checked before the agent's abilities, so a malformed request gets 400 even though
// this agent could not act on a good one. 801 is refused as odd, while 62 and 3842 are even and
// fall outside the allowed range. A size may accompany "still" when it is false but not when it is
// true.
TEST_F(DemoRelayTest, PictureControlChecksItsBodyAndNeedsAVideoAgent) {
  E2ECrypto crypto;
  auto viewer = connect_keyed(crypto);
  struct Row {
    const char* body;
    unsigned status;
  };
  for (const auto& row : std::vector<Row>{
           {R"({"width":800})", 400},
           {R"({"width":801,"height":600})", 400},
           {R"({"width":62,"height":600})", 400},
           {R"({"width":3842,"height":600})", 400},
           {R"({"width":"800","height":600})", 400},
           {R"({"width":-800,"height":600})", 400},
           {R"({"still":"yes"})", 400},
           {R"({"still":true,"width":800})", 400},
           // Valid, but the test agent sends no video (the media agent's change is seen in the
           // page's end-to-end tests).
           {R"({"width":800,"height":600})", 409},
           {R"({"still":true})", 409},
           {R"({"still":false,"width":800,"height":600})", 409},
       }) {
    SCOPED_TRACE(row.body);
    const auto reply = server_.request("POST", "/test/agent/video", row.body);
    EXPECT_EQ(reply.status, row.status) << reply.body;
    // Checks the text too, so that a 409 given for some other conflict does not pass.
    if (row.status == 409) {
      EXPECT_EQ(reply.json()["error"], "Agent session sends no video");
    }
  }
}

TEST_F(DemoRelayTest, RawBytesAndOddKeysPassUnchangedAndGarbageIsLogged) {
  E2ECrypto crypto;
  auto viewer = connect_keyed(crypto);

  // Raw messages skip the agent's sealing and must arrive byte for byte. The empty one must still
  // arrive as a message of its own.
  server_.agent_send_raw({{0x00, 0x01, 0x02}, {}});
  EXPECT_EQ(viewer->receive().data, (Bytes{0x00, 0x01, 0x02}));
  EXPECT_EQ(viewer->receive().data, Bytes{});

  // Sends keys one byte short, one byte long and empty. The relay must pass them on without
  // judging them: with length 0 the viewer gets the single byte 0x06.
  for (std::size_t length : {31u, 33u, 0u}) {
    server_.agent_send_key(length);
    const Received key = viewer->receive();
    ASSERT_EQ(key.data.size(), length + 1);
    EXPECT_EQ(key.data[0], 0x06);
  }

  // Long enough to be an envelope but not sealed under the key, followed by an empty message. The
  // agent must record both as received and in order, and stay connected.
  const Bytes garbage(40, 0x55);
  viewer->send(garbage);
  viewer->send({});
  ASSERT_TRUE(server_.wait_agent_event("undecryptable", 2));
  EXPECT_EQ(server_.agent_undecryptable(), (std::vector<Bytes>{garbage, Bytes{}}));
}

TEST_F(DemoRelayTest, WhatTheViewerSendsBeforeTheAgentJoinsArrivesInOrder) {
  // Must precede the connection, as the agent would otherwise answer the viewer's key by itself.
  server_.agent_auto_key(false);
  E2ECrypto crypto;
  ViewerClient viewer(server_.port(), viewer_target(session_, token_));
  ASSERT_TRUE(viewer.open());
  viewer.send(key_message(crypto));
  // Sent unsealed, since the viewer has no key yet. The agent therefore reports them as
  // undecryptable, which is enough to show when and in what order they arrived.
  viewer.send({0x01});
  viewer.send({0x02});
  // Waits for the last expected events first. The next call then fetches the event list, and
  // asking for key_derived alone could return before the two messages had been logged.
  ASSERT_TRUE(server_.wait_agent_event("undecryptable", 2));
  json events;
  ASSERT_TRUE(server_.wait_agent_event("key_derived", 1, std::chrono::seconds(10), &events));
  std::vector<std::string> order;
  for (const auto& event : events) order.push_back(event.at("type"));
  // The key comes before the messages sent after it. Had the relay reordered what it held back,
  // "undecryptable" would appear earlier.
  EXPECT_THAT(order, ::testing::ElementsAre("connected", "viewer_key", "key_derived", "undecryptable",
                                            "undecryptable"));

  // Without its automatic key the agent sends its key when told.
  server_.agent_send_key();
  const Received key = viewer.receive();
  ASSERT_EQ(key.data.size(), 33u);
  EXPECT_TRUE(crypto.derive_shared_key(std::span(key.data).subspan(1)));
  server_.agent_send({{0x0f}});
  EXPECT_EQ(crypto.decrypt(viewer.receive().data), Bytes{0x0f});
}

TEST_F(DemoRelayTest, ClosingEitherSidePropagates) {
  {
    // The viewer leaves in an orderly way, and the agent must see its own connection closed from
    // the other side.
    E2ECrypto crypto;
    auto viewer = connect_keyed(crypto);
    viewer->close();
    json events;
    ASSERT_TRUE(server_.wait_agent_event("closed", 1, std::chrono::seconds(10), &events));
    EXPECT_EQ(events.back().at("by"), "peer");
  }
  struct Row {
    const char* name;
    bool agent_side;
    const char* mode;
    bool close_frame;  // the viewer sees a close frame rather than a broken connection
  };
  // When the agent's connection breaks, the viewer still gets a proper close frame, because the
  // server ends that side itself. Only a reset of the viewer's own connection reaches it as a
  // broken one.
  const std::vector<Row> rows = {
      {"agent closes", true, "close", true},
      {"agent connection reset", true, "reset", true},
      {"server closes the viewer", false, "close", true},
      {"server resets the viewer", false, "reset", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    session_ = server_.create_session(token_);  // a fresh session for each row
    E2ECrypto crypto;
    auto viewer = connect_keyed(crypto);
    if (row.agent_side) {
      server_.agent_close(row.mode);
    } else {
      server_.viewer_close(row.mode);
    }
    const Received end = viewer->receive();
    EXPECT_TRUE(end.error);
    // Beast reports error::closed once a close frame has been received and other codes for a
    // dropped connection, so this comparison tells the two endings apart.
    EXPECT_EQ(end.error == websocket::error::closed, row.close_frame) << end.error.message();
  }
}

TEST_F(DemoRelayTest, ANewerViewerReplacesTheOlderOne) {
  E2ECrypto first_crypto;
  // The first viewer is fully keyed, so an agent session already exists when the second one takes
  // over.
  auto first = connect_keyed(first_crypto);
  E2ECrypto second_crypto;
  ViewerClient second(server_.port(), viewer_target(session_, token_));
  ASSERT_TRUE(second.open());
  // The older viewer is told with a close frame rather than left waiting.
  EXPECT_EQ(first->receive().error, websocket::error::closed);

  second.send(key_message(second_crypto));
  const Received key = second.receive();
  ASSERT_EQ(key.data.size(), 33u);
  ASSERT_TRUE(second_crypto.derive_shared_key(std::span(key.data).subspan(1)));
  // Counts two derivations, one for each viewer, so the wait cannot be satisfied by the first
  // viewer's event.
  ASSERT_TRUE(server_.wait_agent_event("key_derived", 2));
  server_.agent_send({{0x03, 0x01}});
  const Received sealed = second.receive();
  EXPECT_EQ(counter_of(sealed.data), 0u);  // a new agent session with its own key and counter
  EXPECT_EQ(second_crypto.decrypt(sealed.data), (Bytes{0x03, 0x01}));
}

// ---------------------------------------------------------------------------------------------
// TLS

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and afterwards
    // pattern holds the real directory name.
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-demo-tls-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // Removes the directory with its contents, so the generated private key does not outlive the
  // test.
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(DemoServerTlsTest, ServesHttpsAndWssWithItsCertificate) {
  // Declared before the server and therefore destroyed after it, so the certificate files exist
  // for as long as the server runs.
  TempDir dir;
  const auto cert = (dir.path() / "cert.pem").string();
  const auto key = (dir.path() / "key.pem").string();
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert +
      " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);

  DemoServerProcess server({"--agent", "test", "--password-iterations", "1000", "--tls-cert", cert,
                            "--tls-key", key});
  EXPECT_EQ(server.url(), "https://127.0.0.1:" + std::to_string(server.port()));

  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  // The certificate is self-signed, so it serves as its own trust root; no system store would
  // accept it.
  tls.load_verify_file(cert);
  // Without this an OpenSSL client completes the handshake with any certificate, and the test
  // would prove nothing about it.
  tls.set_verify_mode(asio::ssl::verify_peer);
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server.port());
  const std::string host = "127.0.0.1:" + std::to_string(server.port());

  // Sign in over HTTPS, checking the server's certificate and name.
  auto https = [&](http::verb verb, std::string target, std::string body,
                   std::string token) -> asio::awaitable<json> {
    // Each request opens a connection of its own. The string parameters are taken by value so that
    // they are copied into the coroutine and remain valid across its suspensions.
    beast::ssl_stream<beast::tcp_stream> stream(io, tls);
    stream.set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
    co_await beast::get_lowest_layer(stream).async_connect(endpoint, asio::use_awaitable);
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    http::request<http::string_body> request{verb, target, 11};
    request.set(http::field::host, host);
    if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
    request.body() = body;
    // Sets Content-Length from the body, so it has to follow the assignment above.
    request.prepare_payload();
    co_await http::async_write(stream, request, asio::use_awaitable);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    co_await http::async_read(stream, buffer, response, asio::use_awaitable);
    // Parsing does not throw on a body that is not JSON, so the status still reaches the check
    // that reports it.
    co_return json{{"status", response.result_int()}, {"body", json::parse(response.body(), nullptr, false)}};
  };
  const json login = run(io, https(http::verb::post, "/api/auth/login",
                                   R"({"username":"demo","password":"kelvane-demo"})", ""));
  ASSERT_EQ(login.at("status"), 200);
  const std::string token = login.at("body").at("token");
  const json created = run(io, https(http::verb::post, "/api/sessions/create",
                                     R"({"machine_id":"demo-desktop"})", token));
  ASSERT_EQ(created.at("status"), 200) << created.dump();
  const std::string session = created.at("body").at("session_id");

  // The viewer's stream over wss; the agent's answer shows the built-in agent joined over TLS too.
  E2ECrypto crypto;
  // The layers come up in order: TCP connect, TLS handshake, WebSocket upgrade. Each needs the one
  // below it, and the certificate check must be installed before the TLS step.
  const Bytes agent_key = run(io, [&]() -> asio::awaitable<Bytes> {
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io, tls);
    ws.next_layer().set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
    co_await beast::get_lowest_layer(ws).async_connect(endpoint, asio::use_awaitable);
    co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    ws.set_option(test_timeouts());
    co_await ws.async_handshake(host, viewer_target(session, token), asio::use_awaitable);
    ws.binary(true);
    // The temporary key message lives until the whole co_await expression has finished, so the
    // buffer stays valid during the write.
    co_await ws.async_write(asio::buffer(key_message(crypto)), asio::use_awaitable);
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, asio::use_awaitable);
    const auto* data = static_cast<const std::uint8_t*>(buffer.data().data());
    // Copies the answer out, as the buffer is destroyed when the coroutine ends.
    co_return Bytes(data, data + buffer.size());
  }());
  ASSERT_EQ(agent_key.size(), 33u);
  // Deriving from the answer shows that the 32 bytes after the type byte are a usable public key.
  EXPECT_TRUE(crypto.derive_shared_key(std::span(agent_key).subspan(1)));
}

}  // namespace
