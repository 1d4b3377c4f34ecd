/*
 * Checks the WebSocket client from the parsing of its URL to the end of a connection. The URL
 * tests work on text alone; the others connect to a loopback server, take the accepted peer from
 * it and compare what each side sees. A connection gives a shared sending half and a receiving
 * half whose next() returns one item at a time: a message, a close frame, a failure or the end.
 * The TLS tests choose the trusted authority through SSL_CERT_FILE, which must be set before
 * connecting. Coroutines run on the shared pool while the test thread blocks for their results.
 */
#include "net/websocket_client.h"
#include "net/websocket_url.h"
#include "support/async_test.h"
#include "support/test_certificates.h"
#include "support/ws_test_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::net::websocket {
namespace {

namespace asio = boost::asio;
using test_support::run_on_pool;
using test_support::WsTestServer;
using Bytes = std::vector<std::uint8_t>;

// ---- URL handling -------------------------------------------------------------------------

TEST(WebSocketUrlTest, SplitsWhatTheConnectionNeeds) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    bool host_is_name;
    const char* port;
    const char* host_header;
    const char* target;
  };
  // The target is passed on as written: a double slash stays double and %20 is not decoded. A
  // missing path becomes "/". The scheme is matched without regard to case.
  const Case cases[] = {
      {"ws://example.com/ws/viewer?session_id=a&token=b", false, "example.com", true, "80",
       "example.com", "/ws/viewer?session_id=a&token=b"},
      {"wss://example.com:8443//ws/viewer?x=1", true, "example.com", true, "8443",
       "example.com:8443", "//ws/viewer?x=1"},
      {"wss://example.com", true, "example.com", true, "443", "example.com", "/"},
      {"WS://127.0.0.1:9000/a", false, "127.0.0.1", false, "9000", "127.0.0.1:9000", "/a"},
      // An address written with escapes is an address, not a name.
      {"wss://%31%32%37.0.0.1:9000/a", true, "127.0.0.1", false, "9000", "127.0.0.1:9000", "/a"},
      {"ws://[::1]:81/p?q=%20", false, "::1", false, "81", "[::1]:81", "/p?q=%20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = parse_websocket_url(c.url);
    // Must be an ASSERT, since std::get on the other alternative would throw.
    ASSERT_TRUE(std::holds_alternative<Endpoint>(parsed));
    const auto& endpoint = std::get<Endpoint>(parsed);
    EXPECT_EQ(endpoint.tls, c.tls);
    EXPECT_EQ(endpoint.host, c.host);
    EXPECT_EQ(endpoint.host_is_name, c.host_is_name);
    EXPECT_EQ(endpoint.port, c.port);
    EXPECT_EQ(endpoint.host_header, c.host_header);
    EXPECT_EQ(endpoint.request_target, c.target);
  }
}

TEST(WebSocketUrlTest, RefusesWhatItCannotConnectToWithoutRepeatingTheUrl) {
  struct Case {
    const char* url;
    // Null where the wording is left open; then just the "invalid URL: " prefix is checked.
    const char* description;
  };
  // The refused scheme is quoted with the case it was written in, so HTTP and https appear
  // unchanged in the texts.
  const Case cases[] = {
      {"HTTP://example.com/ws/viewer?token=secret", "unsupported URL scheme \"HTTP\""},
      {"https://example.com/ws/viewer?token=secret", "unsupported URL scheme \"https\""},
      {"ws:///ws/viewer?token=secret", "invalid URL: no host"},
      {"example.com/ws/viewer?token=secret", nullptr},
      {"ws://example.com/ws/viewer?session_id=a b&token=secret", nullptr},
      // Text glued to an IPv4 host, an IPv6 literal or a port is not taken for the path, which
      // would connect to another host or port than the one written.
      {"ws://7.0.0.1s/ws/viewer?session_id=s-1&token=secret",
       "invalid URL: unexpected text after the host or port"},
      {"ws://1.2.3.4.nip.io:8080/ws/viewer?token=secret",
       "invalid URL: unexpected text after the host or port"},
      {"wss://[::1]x/ws/viewer?token=secret", "invalid URL: unexpected text after the host or port"},
      {"ws://example.com:8080x/ws/viewer?token=secret",
       "invalid URL: unexpected text after the host or port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = parse_websocket_url(c.url);
    ASSERT_TRUE(std::holds_alternative<InvalidUrl>(parsed));
    const auto& description = std::get<InvalidUrl>(parsed).description;
    if (c.description) {
      EXPECT_EQ(description, c.description);
    } else {
      EXPECT_TRUE(description.starts_with("invalid URL: ")) << description;
    }
    // URLs carry the session token in their query, and these descriptions may end up in logs or on
    // screen, so no part of the query may be repeated.
    EXPECT_EQ(description.find("secret"), std::string::npos);
  }
}

// ---- a connection to the loopback server -------------------------------------------------

std::variant<ConnectFailure, Halves> connect_to(const std::string& url) {
  return run_on_pool(connect(url));
}

// For tests that need a connection. It throws after recording the failure, because ASSERT cannot
// be used in a function that returns a value, and the test could not go on without the halves.
Halves connected(const std::string& url) {
  auto result = connect_to(url);
  if (auto* failure = std::get_if<ConnectFailure>(&result)) {
    ADD_FAILURE() << "connect failed: " << failure->description;
    throw std::runtime_error(failure->description);
  }
  // Moved out of the variant, so the local result is left without a connection to close when it is
  // destroyed.
  return std::move(std::get<Halves>(result));
}

// The counterpart for tests that expect a refusal. An unexpected connection is recorded as a
// failure and gives an empty text, on which the caller's own comparisons then fail as well.
std::string failure_of(const std::string& url) {
  auto result = connect_to(url);
  if (auto* failure = std::get_if<ConnectFailure>(&result)) return failure->description;
  ADD_FAILURE() << "connected to " << url;
  return {};
}

TEST(WebSocketClientTest, OpeningHandshakeCarriesTheTargetAndNoExtraHeaders) {
  WsTestServer server;
  auto halves = connected(server.url("/ws/viewer?session_id=s-1&token=a&b"));
  auto peer = server.next_peer();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->request_target(), "/ws/viewer?session_id=s-1&token=a&b");
  std::vector<std::string> names;
  for (const auto& [name, value] : peer->request_headers()) names.push_back(name);
  // Compares names and order, so an added header such as User-Agent or Origin fails the test.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key",
                                             "Sec-WebSocket-Version"}));
  // Host comes first, and it carries the port because the test server does not listen on 80.
  EXPECT_EQ(peer->request_headers().front().second, "127.0.0.1:" + std::to_string(server.port()));
}

TEST(WebSocketClientTest, CarriesMessagesBothWays) {
  WsTestServer server;
  auto halves = connected(server.url());
  auto peer = server.next_peer();
  ASSERT_TRUE(peer);

  Bytes large(4 * 1024 * 1024);
  // The pattern repeats after 256 bytes, as 7 is odd: index 37 gives 259, stored as 3. Bytes that
  // are lost, doubled or shifted by less than a period show up in the comparison.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
  // The empty message sits between two others, so dropping it or joining it to a neighbour would
  // change the list.
  const std::vector<Bytes> outgoing{{0x06, 0x01}, {}, large};
  for (const auto& bytes : outgoing) {
    EXPECT_EQ(run_on_pool(halves.sender->send_binary(bytes)), std::nullopt);
  }
  EXPECT_EQ(peer->wait_for_binary(3), outgoing);

  peer->send_binary(large);
  peer->send_text("hello");
  peer->send_binary({});
  // One call gives one item, in the order the server sent them, and the type tells text from
  // binary. An empty message is still an item and not the end.
  auto first = run_on_pool(halves.receiver.next());
  ASSERT_TRUE(std::holds_alternative<BinaryMessage>(first));
  EXPECT_EQ(std::get<BinaryMessage>(first).bytes, large);
  auto second = run_on_pool(halves.receiver.next());
  ASSERT_TRUE(std::holds_alternative<TextMessage>(second));
  EXPECT_EQ(std::get<TextMessage>(second).text, "hello");
  auto third = run_on_pool(halves.receiver.next());
  ASSERT_TRUE(std::holds_alternative<BinaryMessage>(third));
  EXPECT_TRUE(std::get<BinaryMessage>(third).bytes.empty());
}

TEST(WebSocketClientTest, SendsWhileAReceiveIsPendingAndAnswersPings) {
  WsTestServer server;
  auto halves = connected(server.url());
  auto peer = server.next_peer();
  ASSERT_TRUE(peer);
  // Started before the sends and left waiting, so reading and writing overlap on one connection.
  // The receiver must outlive this future.
  auto pending = asio::co_spawn(runtime::pool(), halves.receiver.next(), asio::use_future);

  std::vector<Bytes> outgoing;
  for (std::uint8_t i = 0; i < 50; ++i) {
    // Lengths run from 100 to 149 and the fill byte is the index, so no two messages are alike and
    // a swap would be seen.
    outgoing.push_back(Bytes(100 + i, i));
    EXPECT_EQ(run_on_pool(halves.sender->send_binary(outgoing.back())), std::nullopt);
  }
  EXPECT_EQ(peer->wait_for_binary(50), outgoing);
  // No message has come from the server yet, so the receive is still pending when the ping
  // arrives, and the pong has to be sent without ending it.
  peer->send_ping();
  EXPECT_TRUE(peer->wait_for_pongs(1));

  peer->send_binary({0x03});
  auto item = test_support::wait_or_abort(pending, "pending receive");
  ASSERT_TRUE(std::holds_alternative<BinaryMessage>(item));  // the ping was not handed out
  EXPECT_EQ(std::get<BinaryMessage>(item).bytes, Bytes{0x03});
}

TEST(WebSocketClientTest, ServerCloseFrameIsReportedThenTheEnd) {
  WsTestServer server;
  auto halves = connected(server.url());
  auto peer = server.next_peer();
  ASSERT_TRUE(peer);
  // Sent ahead of the close frame to show that data already under way is delivered before the
  // close is reported.
  peer->send_binary({0x01});
  peer->send_close(1001);
  auto message = run_on_pool(halves.receiver.next());
  EXPECT_TRUE(std::holds_alternative<BinaryMessage>(message));
  auto close = run_on_pool(halves.receiver.next());
  ASSERT_TRUE(std::holds_alternative<CloseFrame>(close));
  EXPECT_EQ(std::get<CloseFrame>(close).code, 1001);
  EXPECT_TRUE(std::holds_alternative<EndOfStream>(run_on_pool(halves.receiver.next())));
  // The client answered the close frame.
  ASSERT_TRUE(peer->wait_for_close_frame());
  // After the end the sender answers with a text and does not throw, so a late send is an ordinary
  // error for its caller.
  EXPECT_EQ(run_on_pool(halves.sender->send_binary(Bytes{1})), "the connection is closed");
}

TEST(WebSocketClientTest, DroppedConnectionIsAFailureThenTheEnd) {
  WsTestServer server;
  auto halves = connected(server.url());
  auto peer = server.next_peer();
  ASSERT_TRUE(peer);
  peer->drop();
  // The failure is reported once; the next call gives the end. A reader that loops until the end
  // therefore stops after a lost connection too.
  auto item = run_on_pool(halves.receiver.next());
  ASSERT_TRUE(std::holds_alternative<ReceiveFailure>(item));
  EXPECT_EQ(std::get<ReceiveFailure>(item).description,
            "the server closed the connection without a close frame");
  EXPECT_TRUE(std::holds_alternative<EndOfStream>(run_on_pool(halves.receiver.next())));
  EXPECT_EQ(run_on_pool(halves.sender->send_binary(Bytes{1})), "the connection is closed");
}

TEST(WebSocketClientTest, OwnCloseSendsABareCloseFrameAndEndsThePendingReceive) {
  WsTestServer server;
  auto halves = connected(server.url());
  auto peer = server.next_peer();
  ASSERT_TRUE(peer);
  // The receive is already waiting when the close is sent, since this test is about ending a
  // receive that would otherwise hang.
  auto pending = asio::co_spawn(runtime::pool(), halves.receiver.next(), asio::use_future);
  run_on_pool(halves.sender->send_close());
  auto close = peer->wait_for_close_frame();
  ASSERT_TRUE(close);
  // Code 0 with an empty reason is how the test server shows a close frame without a body.
  EXPECT_EQ(close->code, 0);
  EXPECT_EQ(close->reason, "");
  auto item = test_support::wait_or_abort(pending, "pending receive");
  // Either item is accepted: the server's answer to the close may be reported as a frame, or the
  // receive may simply end.
  EXPECT_TRUE(std::holds_alternative<CloseFrame>(item) || std::holds_alternative<EndOfStream>(item))
      << "item " << item.index();
  EXPECT_EQ(run_on_pool(halves.sender->send_binary(Bytes{1})), "the connection is closed");
  run_on_pool(halves.sender->send_close());  // a second close does nothing
}

TEST(WebSocketClientTest, DroppingBothHalvesClosesWithoutACloseFrame) {
  WsTestServer server;
  // Held in an optional so that the halves can be destroyed in the middle of the test.
  auto halves = std::optional<Halves>(connected(server.url()));
  auto peer = server.next_peer();
  ASSERT_TRUE(peer);
  // A second owner of the sending half. It keeps the connection open after the receiving half is
  // gone, until the reset below drops the last reference.
  auto sender = halves->sender;
  halves.reset();
  EXPECT_FALSE(peer->ended());  // the sending half alone keeps the connection
  EXPECT_EQ(run_on_pool(sender->send_binary(Bytes{2})), std::nullopt);
  EXPECT_EQ(peer->wait_for_binary(1), (std::vector<Bytes>{Bytes{2}}));
  sender.reset();
  EXPECT_TRUE(peer->wait_until_ended());
  // Asked after the connection has ended, so an empty result means that no close frame came, not
  // that it is still on its way.
  EXPECT_EQ(peer->wait_for_close_frame(), std::nullopt);
}

TEST(WebSocketClientTest, OversizedMessageFailsTheConnection) {
  WsTestServer server;
  auto halves = connected(server.url());
  auto peer = server.next_peer();
  ASSERT_TRUE(peer);
  // Tests both sides of the limit: a message of exactly kMaxMessageSize bytes is delivered, one
  // byte more is a failure. The first is received before the second is sent, so the failure cannot
  // hide it.
  peer->send_binary(Bytes(kMaxMessageSize, 1));
  auto fits = run_on_pool(halves.receiver.next());
  ASSERT_TRUE(std::holds_alternative<BinaryMessage>(fits));
  EXPECT_EQ(std::get<BinaryMessage>(fits).bytes.size(), kMaxMessageSize);
  peer->send_binary(Bytes(kMaxMessageSize + 1, 1));
  auto item = run_on_pool(halves.receiver.next());
  ASSERT_TRUE(std::holds_alternative<ReceiveFailure>(item));
  EXPECT_FALSE(std::get<ReceiveFailure>(item).description.empty());
}

TEST(WebSocketClientTest, ConnectFailuresAreDescribed) {
  // A port nobody listens on: bound, then released.
  asio::io_context io;
  // Port 0 makes the system choose a port that is free at this moment. It has to be read before
  // the close, as a closed acceptor has no local endpoint.
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto free_port = probe.local_endpoint().port();
  probe.close();
  EXPECT_EQ(failure_of("ws://127.0.0.1:" + std::to_string(free_port) + "/ws/viewer?token=secret"),
            "failed to connect to 127.0.0.1:" + std::to_string(free_port) + ": Connection refused");

  // The scheme is refused before any connection is tried, so the text says nothing of port 1.
  EXPECT_EQ(failure_of("HTTP://127.0.0.1:1/ws/viewer?token=secret"),
            "unsupported URL scheme \"HTTP\"");

  WsTestServer::Options refuse;
  refuse.reject_with_status = 404;
  WsTestServer rejecting(refuse);
  const auto declined = failure_of(rejecting.url("/ws/viewer?token=secret"));
  // Looks for parts of the text and not the whole, so the wording around the status may change.
  // The status must be there, the token must not.
  EXPECT_NE(declined.find("declined"), std::string::npos) << declined;
  EXPECT_NE(declined.find("HTTP 404 Not Found"), std::string::npos) << declined;
  EXPECT_EQ(declined.find("secret"), std::string::npos);
}

// ---- TLS ----------------------------------------------------------------------------------

class WebSocketTlsTest : public ::testing::Test {
 protected:
  test_support::TestCertificates certificates_ =
      test_support::make_test_certificates({"localhost"}, {"127.0.0.1"});
  test_support::TempFile trusted_ca_{certificates_.ca_certificate_pem};

  // Takes the certificates as a parameter, so that a test can serve others than those of the
  // fixture.
  WsTestServer::Options server_options(const test_support::TestCertificates& certificates) {
    WsTestServer::Options options;
    options.tls_certificate_and_key = std::pair{certificates.certificate_pem,
                                                certificates.private_key_pem};
    return options;
  }
};

TEST_F(WebSocketTlsTest, TrustedCertificateConnectsByNameAndByAddress) {
  // Lives until the end of the test, so it covers the connections of both rounds below.
  test_support::ScopedEnv trust("SSL_CERT_FILE", trusted_ca_.path().string());
  WsTestServer server(server_options(certificates_));
  struct Case {
    const char* host;
    const char* server_name;  // SNI carries names only
  };
  for (const Case& c : {Case{"localhost", "localhost"}, Case{"127.0.0.1", ""}}) {
    SCOPED_TRACE(c.host);
    auto halves = connected(server.url("/ws/viewer?token=t", c.host));
    auto peer = server.next_peer();
    ASSERT_TRUE(peer);
    // An empty name is expected for the address, as the extension may not carry one. The
    // certificate is still checked, against its address entry.
    EXPECT_EQ(peer->tls_server_name(), c.server_name);
    EXPECT_EQ(run_on_pool(halves.sender->send_binary(Bytes{6, 6})), std::nullopt);
    EXPECT_EQ(peer->wait_for_binary(1), (std::vector<Bytes>{Bytes{6, 6}}));
    peer->send_binary({1, 2});
    auto item = run_on_pool(halves.receiver.next());
    ASSERT_TRUE(std::holds_alternative<BinaryMessage>(item));
    EXPECT_EQ(std::get<BinaryMessage>(item).bytes, (Bytes{1, 2}));
    // Closes this connection before the next round opens another one to the same server.
    run_on_pool(halves.sender->send_close());
    EXPECT_TRUE(peer->wait_for_close_frame());
  }
}

TEST_F(WebSocketTlsTest, UntrustedCertificateIsRefused) {
  // Only the system's own roots: our test authority is not among them.
  WsTestServer server(server_options(certificates_));
  // SSL_CERT_FILE is not set by this test, so it relies on the scopes of the others having
  // restored it. The certificate does name the host, which leaves the unknown issuer as the reason
  // to refuse.
  const auto description = failure_of(server.url("/ws/viewer?token=secret"));
  EXPECT_NE(description.find("certificate verify failed"), std::string::npos) << description;
  EXPECT_NE(description.find("unable to get local issuer certificate"), std::string::npos)
      << description;
}

TEST_F(WebSocketTlsTest, CertificateForAnotherHostIsRefused) {
  // The authority of these certificates is trusted below, so the chain verifies and the mismatch
  // of the host is all that can fail.
  auto other = test_support::make_test_certificates({"other.example"}, {"10.0.0.1"});
  test_support::TempFile other_ca(other.ca_certificate_pem);
  test_support::ScopedEnv trust("SSL_CERT_FILE", other_ca.path().string());
  WsTestServer server(server_options(other));
  struct Case {
    const char* host;
    const char* reason;
  };
  // A name and an address are checked against different entries of the certificate, and OpenSSL
  // words the two mismatches differently. Testing both shows that neither check is left out.
  for (const Case& c : {Case{"localhost", "hostname mismatch"}, Case{"127.0.0.1", "IP address mismatch"}}) {
    SCOPED_TRACE(c.host);
    const auto description = failure_of(server.url("/", c.host));
    EXPECT_NE(description.find("certificate verify failed"), std::string::npos) << description;
    EXPECT_NE(description.find(c.reason), std::string::npos) << description;
  }
}

}  // namespace
}  // namespace kelvane_viewer_lib::net::websocket
