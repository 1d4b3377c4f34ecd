// The four account and machine commands against scripted loopback servers: request shapes,
// every status and body rule, the client's failure descriptions, redirects and calls that never
// get an answer.
#include "commands/auth.h"
#include "commands/machines.h"
#include "runtime/thread_pool.h"
#include "support/scripted_http_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <thread>

namespace kelvane_viewer_lib {
namespace {

using commands::Outcome;
using test_support::ScriptedHttpServer;
using Reply = ScriptedHttpServer::Reply;
using nlohmann::ordered_json;

// The commands set no time limit of their own, so this bound is what turns a call that hangs into
// a reported failure instead of a stuck test run.
constexpr auto kHangLimit = std::chrono::seconds(20);

// Runs the command on the same pool the application code uses and hands back a future at once, so
// a test can keep many calls open and look at them before they end.
std::future<Outcome> start(boost::asio::awaitable<Outcome> call) {
  return boost::asio::co_spawn(runtime::pool(), std::move(call), boost::asio::use_future);
}

// Takes the future by reference but uses it up: get() may be called once only, so a call handed to
// this function can't be waited for again.
Outcome finish(std::future<Outcome>& future) {
  if (future.wait_for(kHangLimit) != std::future_status::ready) {
    // The failure is recorded before the abort so that the log says why the process ended. There
    // is no Outcome to return here, and the unfinished call may still be using objects that belong
    // to the test.
    ADD_FAILURE() << "command did not finish";
    std::abort();
  }
  // An exception that escaped the command is thrown again here, in the test's own thread, where
  // the test framework reports it.
  return future.get();
}

// The future needs a name because finish takes a non-const reference, which can't bind to the
// temporary that start returns.
Outcome run(boost::asio::awaitable<Outcome> call) {
  auto future = start(std::move(call));
  return finish(future);
}

// A server that answers every request with the same bytes.
ScriptedHttpServer::Script always(std::string raw) {
  // The bytes are captured by copy, since the script is called long after the argument of this
  // function is gone.
  return [raw](const ScriptedHttpServer::Request&) { return Reply{raw}; };
}

// EXPECT is used because ASSERT can't return from a function with a result. If the command
// unexpectedly succeeds, its value is printed and the caller's comparison with the error text
// still runs.
std::string error_of(const Outcome& outcome) {
  EXPECT_FALSE(outcome.ok) << outcome.value.dump();
  return outcome.error;
}

// A port on which nothing listens.
std::uint16_t closed_port() {
  // Port 0 lets the system choose a free port. The acceptor is destroyed on return, which closes
  // the port again, so a later connection to that number is refused.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// --- login and register -------------------------------------------------------------------

TEST(Login, PostsCompactSortedBodyAndReturnsRecordInListedOrder) {
  // The record arrives in another key order and with an extra member, so the check on the outcome
  // shows both that the order is fixed by the command and that unknown members are dropped.
  ScriptedHttpServer server(always(ScriptedHttpServer::json_response(
      200, R"({"username":"ann","extra":[1,2],"user_id":"u-1","token":"tok"})")));

  // The quotes in the password make sure that the body is built by a JSON writer and not by
  // joining strings; they must arrive as \" in the request.
  auto outcome = run(commands::auth::login(server.url(), "ann", "s3cret \"quoted\""));

  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.value.dump(), R"({"token":"tok","user_id":"u-1","username":"ann"})");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/auth/login");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // There is no token before a login, so the header must be absent altogether and not merely
  // empty.
  EXPECT_FALSE(requests[0].has_header("Authorization"));
  EXPECT_EQ(requests[0].body, R"({"password":"s3cret \"quoted\"","username":"ann"})");
}

TEST(Register, PostsEmailPasswordUsernameAndIgnoresTheSuccessBody) {
  // 201 with a body that is neither JSON nor complete: success needs nothing from it.
  ScriptedHttpServer server(always(
      "HTTP/1.1 201 Created\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n<html>ok"));

  // The response promises 1000 bytes but closes after the 8 of "<html>ok". A command that insisted
  // on reading or parsing the body would fail here, although the account exists once the 201 is
  // sent.
  auto outcome = run(commands::auth::register_account(server.url(), "ann", "a@b.c", "pw"));

  ASSERT_TRUE(outcome.ok) << outcome.error;
  // The value is JSON null, which keeps a success with nothing to report apart from an empty
  // object or string.
  EXPECT_TRUE(outcome.value.is_null());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/auth/register");
  EXPECT_EQ(requests[0].body, R"({"email":"a@b.c","password":"pw","username":"ann"})");
}

// One response is tried against three commands. They share the rule for finding the error text and
// differ only in the fallback, hence one expected text for each.
struct ErrorBodyCase {
  const char* name;
  std::string response;
  std::string login_error;     // fallback "Login failed"
  std::string register_error;  // fallback "Registration failed"
  std::string session_error;   // fallback "Failed to create session"
};

// The test framework finds this by argument-dependent lookup and prints the row's name in failure
// messages; without it the whole struct would be dumped as bytes.
void PrintTo(const ErrorBodyCase& row, std::ostream* out) { *out << row.name; }

class ErrorBody : public ::testing::TestWithParam<ErrorBodyCase> {};

// The three commands run one after the other against one server, which works because the script
// ignores the request and gives the same bytes each time.
TEST_P(ErrorBody, GivesTheBodysErrorStringOrTheFallback) {
  const auto& row = GetParam();
  ScriptedHttpServer server(always(row.response));
  EXPECT_EQ(error_of(run(commands::auth::login(server.url(), "u", "p"))), row.login_error);
  EXPECT_EQ(error_of(run(commands::auth::register_account(server.url(), "u", "e", "p"))),
            row.register_error);
  EXPECT_EQ(error_of(run(commands::machines::create_session(server.url(), "t", "m"))),
            row.session_error);
}

// The body's error is used only when the body is a JSON object whose "error" is a string. An empty
// string counts, so that row expects "" and not the fallback, while a number, null, an object, a
// missing key or a body cut off after 9 of 500 bytes gives the fallback. A 100 is skipped and the
// 403 after it is the answer, but a 101 is itself final. The last argument names each test after
// its row, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ErrorBody,
    ::testing::Values(
        ErrorBodyCase{"json_error_401", ScriptedHttpServer::json_response(401, R"({"error":"Invalid credentials"})"),
                      "Invalid credentials", "Invalid credentials", "Invalid credentials"},
        ErrorBodyCase{"empty_error_string", ScriptedHttpServer::json_response(409, R"({"error":""})"), "", "", ""},
        ErrorBodyCase{"html_401",
                      ScriptedHttpServer::response(401, "<html><body>Unauthorized</body></html>",
                                                   {{"Content-Type", "text/html"}}),
                      "Login failed", "Registration failed", "Failed to create session"},
        ErrorBodyCase{"numeric_error", ScriptedHttpServer::json_response(400, R"({"error":42})"),
                      "Login failed", "Registration failed", "Failed to create session"},
        ErrorBodyCase{"null_error", ScriptedHttpServer::json_response(400, R"({"error":null})"),
                      "Login failed", "Registration failed", "Failed to create session"},
        ErrorBodyCase{"object_error", ScriptedHttpServer::json_response(400, R"({"error":{"m":"x"}})"),
                      "Login failed", "Registration failed", "Failed to create session"},
        ErrorBodyCase{"no_error_key", ScriptedHttpServer::json_response(500, R"({"message":"x"})"),
                      "Login failed", "Registration failed", "Failed to create session"},
        ErrorBodyCase{"array_body", ScriptedHttpServer::json_response(500, R"(["error"])"),
                      "Login failed", "Registration failed", "Failed to create session"},
        ErrorBodyCase{"empty_body", ScriptedHttpServer::response(503, ""),
                      "Login failed", "Registration failed", "Failed to create session"},
        ErrorBodyCase{"broken_body",
                      "HTTP/1.1 400 Bad\r\nContent-Length: 500\r\nConnection: close\r\n\r\n{\"error\":",
                      "Login failed", "Registration failed", "Failed to create session"},
        // A redirect that cannot be followed is an answer like any other non-success status.
        ErrorBodyCase{"redirect_without_location", ScriptedHttpServer::json_response(302, R"({"error":"moved"})"),
                      "moved", "moved", "moved"},
        ErrorBodyCase{"interim_answer_skipped",
                      "HTTP/1.1 100 Continue\r\n\r\n" +
                          ScriptedHttpServer::json_response(403, R"({"error":"after continue"})"),
                      "after continue", "after continue", "after continue"},
        ErrorBodyCase{"switching_protocols",
                      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: upgrade\r\n\r\n",
                      "Login failed", "Registration failed", "Failed to create session"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the error rows, these all have status 200: the server accepted the login, and what fails
// is reading its record.
struct DecodeCase {
  const char* name;
  std::string response;
  std::string error;
};

void PrintTo(const DecodeCase& row, std::ostream* out) { *out << row.name; }

class LoginSuccessBody : public ::testing::TestWithParam<DecodeCase> {};

// The expected texts carry no "Connection failed: " in front, because a status line has already
// arrived by then; that prefix belongs to failures before the response.
TEST_P(LoginSuccessBody, UnreadableRecordGivesTheClientsDescriptionUnprefixed) {
  ScriptedHttpServer server(always(GetParam().response));
  EXPECT_EQ(error_of(run(commands::auth::login(server.url(), "u", "p"))), GetParam().error);
}

// Two texts separate two stages. A body that arrived whole but isn't the record, through a missing
// or wrongly typed member, an enclosing array or trailing text, is a decoding error. A body whose
// transfer broke is a body error: 12 bytes where 400 were declared, or a chunk size "zz" that is
// not hexadecimal.
INSTANTIATE_TEST_SUITE_P(
    Bodies, LoginSuccessBody,
    ::testing::Values(
        DecodeCase{"missing_user_id", ScriptedHttpServer::json_response(200, R"({"token":"t","username":"n"})"),
                   "error decoding response body"},
        DecodeCase{"number_user_id", ScriptedHttpServer::json_response(200, R"({"token":"t","user_id":7,"username":"n"})"),
                   "error decoding response body"},
        DecodeCase{"null_token", ScriptedHttpServer::json_response(200, R"({"token":null,"user_id":"u","username":"n"})"),
                   "error decoding response body"},
        DecodeCase{"not_json", ScriptedHttpServer::response(200, "<html>welcome</html>"),
                   "error decoding response body"},
        DecodeCase{"array", ScriptedHttpServer::json_response(200, R"([{"token":"t","user_id":"u","username":"n"}])"),
                   "error decoding response body"},
        DecodeCase{"trailing_garbage", ScriptedHttpServer::json_response(200, R"({"token":"t","user_id":"u","username":"n"} x)"),
                   "error decoding response body"},
        DecodeCase{"truncated_transfer",
                   "HTTP/1.1 200 OK\r\nContent-Length: 400\r\nConnection: close\r\n\r\n{\"token\":\"t\"",
                   "request or response body error"},
        DecodeCase{"broken_chunking",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\nzz\r\n",
                   "request or response body error"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the two ways a body can come without Content-Length: in chunks, and ended by the server
// closing the connection.
TEST(Login, ReadsChunkedAndUntilCloseBodies) {
  const std::string record = R"({"token":"t","user_id":"u","username":"n"})";
  ScriptedHttpServer chunked(always("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n" +
                                    record.substr(0, 5) + "\r\n" +
                                    [&] {
                                      // Chunk sizes are hexadecimal. The record has 42 bytes, of
                                      // which 5 went in the first chunk, so the second is
                                      // announced as "25" for 37 bytes; a decimal "37" would be
                                      // read as 55 and break the transfer.
                                      char size[16];
                                      std::snprintf(size, sizeof size, "%zx", record.size() - 5);
                                      return std::string(size);
                                    }() +
                                    "\r\n" + record.substr(5) + "\r\n0\r\n\r\n"));
  ScriptedHttpServer until_close(always("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + record));

  for (auto* server : {&chunked, &until_close}) {
    auto outcome = run(commands::auth::login(server->url(), "u", "p"));
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // The record is written in the order the command returns its members, so the output must match
    // it byte for byte.
    EXPECT_EQ(outcome.value.dump(), record);
  }
}

// --- machines and sessions ----------------------------------------------------------------

TEST(ListMachines, SendsBearerTokenAndReturnsMachinesInServerOrderWithNulls) {
  // The three machines cover a full entry with an unknown member "x", one that leaves out the
  // optional members and one that gives them as null. Their ids 2, 1, 3 are out of order to catch
  // any sorting.
  ScriptedHttpServer server(always(ScriptedHttpServer::json_response(200, R"([
    {"last_seen":"2026-01-02T03:04:05Z","is_online":true,"os_info":"Linux","machine_name":"b","id":"2","x":0},
    {"id":"1","machine_name":"a","is_online":false},
    {"id":"3","machine_name":"c","is_online":false,"os_info":null,"last_seen":null}])")));

  auto outcome = run(commands::machines::list_machines(server.url(), "tok-123"));

  ASSERT_TRUE(outcome.ok) << outcome.error;
  // A left-out member and a null one both come back as null, so a caller finds the same five keys
  // in every machine.
  EXPECT_EQ(outcome.value.dump(),
            R"([{"id":"2","machine_name":"b","os_info":"Linux","is_online":true,"last_seen":"2026-01-02T03:04:05Z"},)"
            R"({"id":"1","machine_name":"a","os_info":null,"is_online":false,"last_seen":null},)"
            R"({"id":"3","machine_name":"c","os_info":null,"is_online":false,"last_seen":null}])");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/machines");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-123");
  // A GET has no body, so it must not announce a content type either.
  EXPECT_FALSE(requests[0].has_header("Content-Type"));
  EXPECT_TRUE(requests[0].body.empty());
}

// An account without machines is a success, and the result has to be an empty array and not null
// so that callers can go through it as usual.
TEST(ListMachines, EmptyArrayIsAnEmptyList) {
  ScriptedHttpServer server(always(ScriptedHttpServer::json_response(200, "[]")));
  auto outcome = run(commands::machines::list_machines(server.url(), "t"));
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.value, ordered_json::array());
}

// Here the body's "error" is ignored, unlike in the login, register and create-session commands:
// "Token expired" must not show up in the result.
TEST(ListMachines, NonSuccessIsAlwaysTheFixedText) {
  for (const auto& raw : {ScriptedHttpServer::json_response(401, R"({"error":"Token expired"})"),
                          ScriptedHttpServer::response(500, "<html></html>")}) {
    ScriptedHttpServer server(always(raw));
    EXPECT_EQ(error_of(run(commands::machines::list_machines(server.url(), "t"))),
              "Failed to fetch machines");
  }
}

// The first body has a valid machine before the bad one, so returning the good part of a list
// would be caught. The others give a number or string for the boolean, numbers for texts, no id, a
// null element, and an object in place of the array. The text again has no "Request failed: "
// prefix, since the response itself was received.
TEST(ListMachines, OneBadElementFailsTheWholeCallWithTheBareDecodingDescription) {
  for (const char* body : {
           R"([{"id":"1","machine_name":"a","is_online":true},{"id":"2","machine_name":"b","is_online":1}])",
           R"([{"id":"1","machine_name":"a","is_online":"true"}])",
           R"([{"id":"1","machine_name":"a","is_online":true,"os_info":5}])",
           R"([{"id":"1","machine_name":"a","is_online":true,"last_seen":12345}])",
           R"([{"id":1,"machine_name":"a","is_online":true}])",
           R"([{"machine_name":"a","is_online":true}])",
           R"([null])",
           R"({"machines":[]})",
       }) {
    ScriptedHttpServer server(always(ScriptedHttpServer::json_response(200, body)));
    EXPECT_EQ(error_of(run(commands::machines::list_machines(server.url(), "t"))),
              "error decoding response body")
        << body;
  }
}

TEST(CreateSession, PostsMachineIdWithBearerTokenAndReturnsTheSession) {
  ScriptedHttpServer server(
      always(ScriptedHttpServer::json_response(200, R"({"viewer":"x","session_id":"s-9"})")));

  auto outcome = run(commands::machines::create_session(server.url(), "tok", "m-1"));

  ASSERT_TRUE(outcome.ok) << outcome.error;
  // Only session_id is passed on; "viewer" is dropped like other unknown members.
  EXPECT_EQ(outcome.value.dump(), R"({"session_id":"s-9"})");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/sessions/create");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"machine_id":"m-1"})");
}

// A session id that is a number is refused and not turned into the text "5".
TEST(CreateSession, WrongShapeIsTheDecodingDescription) {
  ScriptedHttpServer server(always(ScriptedHttpServer::json_response(200, R"({"session_id":5})")));
  EXPECT_EQ(error_of(run(commands::machines::create_session(server.url(), "t", "m"))),
            "error decoding response body");
}

// --- addresses and the client's failures --------------------------------------------------

TEST(ServerAddress, IsUsedAsGivenSoATrailingSlashDoublesTheSlash) {
  // The path is appended to the address as it stands, so an address ending in "/" gives
  // "//api/machines". The address is not tidied up first.
  ScriptedHttpServer server(always(ScriptedHttpServer::json_response(200, "[]")));
  ASSERT_TRUE(run(commands::machines::list_machines(server.url() + "/", "t")).ok);
  // The same "[]" answer serves both calls, because registering takes nothing from a success body.
  ASSERT_TRUE(run(commands::auth::register_account(server.url() + "/", "u", "e", "p")).ok);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "//api/machines");
  EXPECT_EQ(requests[1].target, "//api/auth/register");
}

// With no address that can be parsed there is no URL to name, so the text ends after "builder
// error". The prefix depends on the command: "Connection failed" for login and register, "Request
// failed" for the machine commands.
TEST(ServerAddress, EmptyAddressIsABuilderErrorWithoutAUrl) {
  EXPECT_EQ(error_of(run(commands::auth::login("", "u", "p"))), "Connection failed: builder error");
  EXPECT_EQ(error_of(run(commands::auth::register_account("", "u", "e", "p"))),
            "Connection failed: builder error");
  EXPECT_EQ(error_of(run(commands::machines::list_machines("", "t"))),
            "Request failed: builder error");
  EXPECT_EQ(error_of(run(commands::machines::create_session("", "t", "m"))),
            "Request failed: builder error");
}

// Most rows contain the port of a server that is really listening, so an address read too
// generously would connect to it and be counted at the end.
TEST(ServerAddress, UnusableAddressesAreBuilderErrorsAndSendNothing) {
  ScriptedHttpServer server(always(ScriptedHttpServer::json_response(200, "[]")));
  // Only the ftp row is a well-formed URL, refused for its scheme, so only its error names the
  // URL. The rest don't get as far as a URL, among them port 99999, which is above the highest
  // port, 65535.
  const std::string port = std::to_string(server.port());
  struct Row {
    std::string server_url;
    std::string error;
  } rows[] = {
      {"ftp://127.0.0.1:" + port, "Request failed: builder error for url (ftp://127.0.0.1:" + port + "/api/machines)"},
      {"127.0.0.1:" + port, "Request failed: builder error"},
      {"http://127.0.0.1:" + port + " ", "Request failed: builder error"},
      {"http://127.0.0.1:99999", "Request failed: builder error"},
      {"not a url", "Request failed: builder error"},
      // Text glued to the port or to an IPv4 host must not become the start of the path.
      {"http://127.0.0.1:" + port + "x", "Request failed: builder error"},
      {"http://127.0.0.1.nip.io:" + port, "Request failed: builder error"},
      {"http://[::1]x:" + port, "Request failed: builder error"},
      // A host name whose escapes decode to a delimiter cannot be written back into a URL.
      {"http://localhost%23x:" + port, "Request failed: builder error"},
      // Written back without its escapes, "127.0.0.1x" would read as 127.0.0.1 with a path.
      {"http://%31%32%37.0.0.1x:" + port, "Request failed: builder error"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(error_of(run(commands::machines::list_machines(row.server_url, "t"))), row.error)
        << row.server_url;
  }
  // A token that would smuggle a header in is refused before anything is sent.
  EXPECT_EQ(error_of(run(commands::machines::list_machines(server.url(), "t\r\nX-Evil: 1"))),
            "Request failed: builder error for url (" + server.url() + "/api/machines)");
  // A lone line break is enough for refusal. In both token cases the address is fine and it is the
  // header that can't be built, so the error does name the URL.
  EXPECT_EQ(error_of(run(commands::machines::create_session(server.url(), "t\n", "m"))),
            "Request failed: builder error for url (" + server.url() + "/api/sessions/create)");
  // Counts connections and not requests, so even a connection opened and dropped without sending
  // would fail the test.
  EXPECT_EQ(server.connections_accepted(), 0u);
}

// Calls to the live server show that such addresses work; calls to the closed port fail on
// purpose, because the error text is where the normalised form of the address can be seen.
TEST(ServerAddress, SchemeAndHostAreReadCaseInsensitivelyAndShownNormalised) {
  ScriptedHttpServer server(always(ScriptedHttpServer::json_response(200, "[]")));
  const std::string port = std::to_string(server.port());
  EXPECT_TRUE(run(commands::machines::list_machines("HTTP://LOCALHOST:" + port, "t")).ok);
  const std::uint16_t nothing = closed_port();
  EXPECT_EQ(error_of(run(commands::auth::login("HTTP://LocalHost:" + std::to_string(nothing), "u", "p"))),
            "Connection failed: error sending request for url (http://localhost:" +
                std::to_string(nothing) + "/api/auth/login)");
  // An address written with escapes is that address.
  EXPECT_TRUE(run(commands::machines::list_machines("http://%31%32%37.0.0.1:" + port, "t")).ok);
  // %31%32%37 decodes to "127", and the error shows the address after decoding, not as it was
  // typed.
  EXPECT_EQ(error_of(run(commands::auth::login("http://%31%32%37.0.0.1:" + std::to_string(nothing), "u", "p"))),
            "Connection failed: error sending request for url (http://127.0.0.1:" +
                std::to_string(nothing) + "/api/auth/login)");
}

// The second call adds a slash to the address, and the error shows the doubled slash, so the URL
// in the text is the one that was really requested.
TEST(Transport, RefusedConnectionIsAnErrorSendingRequest) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port());
  EXPECT_EQ(error_of(run(commands::auth::login(url, "u", "p"))),
            "Connection failed: error sending request for url (" + url + "/api/auth/login)");
  EXPECT_EQ(error_of(run(commands::machines::list_machines(url + "/", "t"))),
            "Request failed: error sending request for url (" + url + "//api/machines)");
}

TEST(Transport, ConnectionClosedBeforeAnyAnswerIsAnErrorSendingRequest) {
  // The server closes without a byte, in the middle of a header name, and after a line that is not
  // an HTTP status line. None of these gives a complete response head, so all count as a failed
  // request and not as a failed body.
  for (const char* raw : {"", "HTTP/1.1 200 OK\r\nContent-Le", "garbage\r\n\r\n"}) {
    ScriptedHttpServer server(always(raw));
    EXPECT_EQ(error_of(run(commands::machines::create_session(server.url(), "t", "m"))),
              "Request failed: error sending request for url (" + server.url() +
                  "/api/sessions/create)")
        << raw;
  }
}

// The body is valid JSON, an array holding 17 MiB of blanks, so only its size can make the call
// fail. It is sent once with its length declared and once ended by closing, because the second can
// be caught only while reading.
TEST(Transport, BodyOverTheSizeLimitIsABodyError) {
  const std::string huge(17 * 1024 * 1024, ' ');
  ScriptedHttpServer declared(always(ScriptedHttpServer::json_response(200, "[" + huge + "]")));
  ScriptedHttpServer undeclared(always("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[" + huge + "]"));
  for (auto* server : {&declared, &undeclared}) {
    EXPECT_EQ(error_of(run(commands::machines::list_machines(server->url(), "t"))),
              "request or response body error");
  }
}

// A header of 20 KiB must pass and one of 100 KiB must not, so the limit lies between them. Going
// over it fails before the body is reached, which is why the text is the sending error with the
// URL and not the body error.
TEST(Transport, LongHeadersAreReadUpToTheLimit) {
  ScriptedHttpServer long_cookie(always(ScriptedHttpServer::response(
      200, "[]", {{"Set-Cookie", "c=" + std::string(20 * 1024, 'x')}})));
  ScriptedHttpServer header_flood(always(ScriptedHttpServer::response(
      200, "[]", {{"X-Flood", std::string(100 * 1024, 'x')}})));
  EXPECT_TRUE(run(commands::machines::list_machines(long_cookie.url(), "t")).ok);
  EXPECT_EQ(error_of(run(commands::machines::list_machines(header_flood.url(), "t"))),
            "Request failed: error sending request for url (" + header_flood.url() + "/api/machines)");
}

// --- redirects ----------------------------------------------------------------------------

TEST(Redirects, MethodAndBodyFollowTheStatus) {
  // After 301, 302 and 303 the POST is followed by a GET without a body; 307 and 308 repeat the
  // method and the body unchanged.
  struct Row {
    unsigned status;
    const char* method;
    bool keeps_body;
  } rows[] = {{301, "GET", false}, {302, "GET", false}, {303, "GET", false},
              {307, "POST", true}, {308, "POST", true}};
  for (const auto& row : rows) {
    // The script sees the row by reference, which holds because the server lives only within one
    // turn of the loop.
    ScriptedHttpServer server([&](const ScriptedHttpServer::Request& request) {
      // Only the first path redirects; the new one gives the session, so the call ends after
      // exactly two requests.
      if (request.target == "/api/sessions/create") {
        return Reply{ScriptedHttpServer::redirect(row.status, "/v2/sessions?x=1")};
      }
      return Reply{ScriptedHttpServer::json_response(200, R"({"session_id":"s"})")};
    });
    auto outcome = run(commands::machines::create_session(server.url(), "tok", "m"));
    ASSERT_TRUE(outcome.ok) << row.status << ": " << outcome.error;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& followed = requests[1];
    EXPECT_EQ(followed.target, "/v2/sessions?x=1");
    EXPECT_EQ(followed.method, row.method) << row.status;
    EXPECT_EQ(followed.body, row.keeps_body ? R"({"machine_id":"m"})" : "") << row.status;
    // Content-Type describes the body, so it has to go when the body is dropped and stay when it
    // is sent again.
    EXPECT_EQ(followed.has_header("Content-Type"), row.keeps_body) << row.status;
    EXPECT_EQ(followed.header("Authorization"), "Bearer tok") << "same origin keeps credentials";
  }
}

// "list" replaces the last part of /api/machines and gives /api/list. From there
// "../b/./c?q=1#frag" goes up out of /api, drops the "." and gives /b/c?q=1; the fragment is not
// sent to a server.
TEST(Redirects, RelativeLocationsResolveAgainstTheAnsweringUrl) {
  ScriptedHttpServer server([](const ScriptedHttpServer::Request& request) {
    if (request.target == "/api/machines") return Reply{ScriptedHttpServer::redirect(302, "list")};
    if (request.target == "/api/list") return Reply{ScriptedHttpServer::redirect(302, "../b/./c?q=1#frag")};
    return Reply{ScriptedHttpServer::json_response(200, "[]")};
  });
  ASSERT_TRUE(run(commands::machines::list_machines(server.url(), "t")).ok);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].target, "/api/list");
  EXPECT_EQ(requests[2].target, "/b/c?q=1");
}

TEST(Redirects, TenAreFollowedTheEleventhFails) {
  // /r/N redirects to /r/N+1 until N reaches the limit given in the first path.
  auto chain = [](const ScriptedHttpServer::Request& request) {
    // The number in the path counts down: /r/8 leads to /r/7 and so on, /r/0 leads to /r/-1, and
    // that negative number gets the final answer.
    const int n = std::stoi(request.target.substr(request.target.rfind('/') + 1));
    if (n < 0) return Reply{ScriptedHttpServer::json_response(200, "[]")};
    return Reply{ScriptedHttpServer::redirect(302, "/r/" + std::to_string(n - 1))};
  };
  ScriptedHttpServer server(chain);
  // Starting at /r/8 makes ten redirects: one from this server and nine from /r/8 down to /r/0.
  // The script reads the address of the chain's server when it is called, so that server must be
  // declared first and outlive this one.
  ScriptedHttpServer ten([&](const ScriptedHttpServer::Request&) {
    return Reply{ScriptedHttpServer::redirect(302, server.url() + "/r/8")};  // 1 + 9 + final
  });
  ScriptedHttpServer eleven([&](const ScriptedHttpServer::Request&) {
    return Reply{ScriptedHttpServer::redirect(302, server.url() + "/r/9")};  // 1 + 10 + final
  });

  EXPECT_TRUE(run(commands::machines::list_machines(ten.url(), "t")).ok);
  // From /r/9 the tenth redirect leads to /r/0, whose answer would be the eleventh. The error
  // therefore names /r/0, the URL that gave the redirect too many, and not the address first
  // called.
  EXPECT_EQ(error_of(run(commands::machines::list_machines(eleven.url(), "t"))),
            "Request failed: error following redirect for url (" + server.url() + "/r/0)");
}

// Both servers are on the same machine and differ only in port, which is enough to make another
// origin. The redirect is still followed and the call succeeds, just without the token.
TEST(Redirects, CredentialsAreNotCarriedToAnotherOrigin) {
  ScriptedHttpServer elsewhere(always(ScriptedHttpServer::json_response(200, "[]")));
  ScriptedHttpServer origin(always(ScriptedHttpServer::redirect(307, elsewhere.url() + "/m")));
  ASSERT_TRUE(run(commands::machines::list_machines(origin.url(), "secret-token")).ok);
  auto requests = elsewhere.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/m");
  EXPECT_FALSE(requests[0].has_header("Authorization"));
}

// The ftp address can't be followed, so the 301 itself becomes the answer and its "error" text is
// used as for any other failed status. The single request shows that nothing was tried again.
TEST(Redirects, UnusableLocationEndsAtTheRedirectResponse) {
  ScriptedHttpServer server(always(ScriptedHttpServer::response(
      301, R"({"error":"gone"})", {{"Location", "ftp://example.invalid/"}})));
  EXPECT_EQ(error_of(run(commands::auth::login(server.url(), "u", "p"))), "gone");
  EXPECT_EQ(server.requests().size(), 1u);
}

// --- no time limits, no threads held --------------------------------------------------------

TEST(NoTimeLimit, UnansweredCallsStayPendingWithoutHoldingWorkers) {
  // Held by pointer so that the server can be destroyed in the middle of the test. Its reply sends
  // nothing and keeps the connection open, which leaves the callers waiting.
  auto held = std::make_unique<ScriptedHttpServer>(
      [](const ScriptedHttpServer::Request&) { return Reply{"", true}; });
  ScriptedHttpServer answering(always(ScriptedHttpServer::json_response(200, "[]")));

  // More pending calls than the runtime has threads: none of them may occupy one.
  const std::size_t pending_count = 2 * std::max(2u, std::thread::hardware_concurrency()) + 2;
  // With 4 hardware threads this makes 10 calls. hardware_concurrency may return 0 when the number
  // is unknown, and the lower bound of 2 then gives 6.
  std::vector<std::future<Outcome>> pending;
  for (std::size_t i = 0; i < pending_count; ++i) {
    pending.push_back(start(commands::auth::login(held->url(), "u", "p")));
  }
  // Waits until every request has reached the server; without this the later checks could pass
  // while some calls had not even started.
  ASSERT_TRUE(held->wait_for_requests(pending_count));

  // If waiting calls occupied the pool's threads, these calls could not run and finish would end
  // the process after its limit.
  for (int i = 0; i < 3; ++i) {
    auto outcome = run(commands::machines::list_machines(answering.url(), "t"));
    EXPECT_TRUE(outcome.ok) << outcome.error;
  }
  // A wait of zero seconds only looks at the state: timeout means that the call is still open, as
  // it must be while the server is silent.
  for (auto& call : pending) {
    EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }

  // Once the server goes away the calls end with the transport failure.
  const std::string url = held->url();
  // The address was copied beforehand because the server is gone after this line, while the
  // expected error still has to name it.
  held.reset();
  // No part of a response ever came, so the calls end with the sending error, the same as for a
  // connection closed before any answer.
  for (auto& call : pending) {
    EXPECT_EQ(error_of(finish(call)),
              "Connection failed: error sending request for url (" + url + "/api/auth/login)");
  }
}

}  // namespace
}  // namespace kelvane_viewer_lib
