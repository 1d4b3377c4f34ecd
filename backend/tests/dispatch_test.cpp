/*
 * Checks how a named call with JSON arguments becomes exactly one answer. Most tests go through
 * the dispatcher: a helper turns its callback into a future, and the test compares the outcome
 * with the exact text or value expected. The last group skips the dispatcher and runs hand-made
 * commands on the thread pool, to see what happens around a command body that throws or must not
 * start. Commands finish on other threads, so each wait for an answer has a time limit, and the
 * fixture's session is shared between the test and the dispatcher.
 */
#include "bridge/catalogue.h"
#include "bridge/command_task.h"
#include "bridge/dispatch.h"
#include "commands/base64.h"
#include "runtime/thread_pool.h"
#include "support/held_request_server.h"
#include "support/log_capture.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::bridge {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Guards against a hang only; every answer here comes in milliseconds.
constexpr auto answer_limit = 20s;

// One call through the dispatcher, with its answer as a future.
struct Call {
  // False when the dispatcher refused the name. The future then holds a broken promise instead of
  // an outcome.
  bool taken = false;
  std::future<Outcome> answer;
};

Call call(const Dispatcher& dispatcher, std::string_view name, json args) {
  // A promise can only be moved, while a shared pointer to it lets the responder be copied. Once
  // this function returns, the responder alone keeps the promise alive, so dropping the responder
  // unanswered breaks the promise, and answering twice makes set_value throw.
  auto promise = std::make_shared<std::promise<Outcome>>();
  Call result;
  result.answer = promise->get_future();
  result.taken = dispatcher.dispatch(name, std::move(args),
                                     [promise](Outcome outcome) { promise->set_value(outcome); });
  return result;
}

// Makes one call and waits for its outcome. A call that never answers is recorded as a failure and
// gets a made-up error outcome, so the caller's checks can still run. A refused name ends the test
// at get(), which throws for the broken promise.
Outcome answer_of(const Dispatcher& dispatcher, std::string_view name, json args) {
  auto pending = call(dispatcher, name, std::move(args));
  EXPECT_TRUE(pending.taken) << name;
  if (pending.answer.wait_for(answer_limit) != std::future_status::ready) {
    ADD_FAILURE() << name << " never answered";
    return Outcome::failure("no answer");
  }
  return pending.answer.get();
}

class DispatchTest : public ::testing::Test {
 protected:
  // Declared before the dispatcher, which is built from it. Both reach the same session: what a
  // test puts in through this object is what the commands find.
  session::SessionState state;
  Dispatcher dispatcher{state};
};

TEST_F(DispatchTest, RefusesNamesOutsideTheCatalogueWithoutAnswering) {
  using namespace std::string_literals;
  // Near misses in case, length, spaces and punctuation. The s suffix matters for the name with a
  // zero byte: it keeps all 6 characters, where a plain C string would end after "login" and be a
  // valid name.
  for (const std::string& name :
       {"Login"s, "LOGIN"s, ""s, "logi"s, "login "s, " login"s, "get_frames"s,
        "get_remote_clipboard_"s, "get_remote_clipboardx"s, "a_name_far_longer_than_any_command"s,
        "login\0"s, "send-input"s, "registe"s}) {
    auto pending = call(dispatcher, name, json::object());
    EXPECT_FALSE(pending.taken) << '"' << name << '"';
    // The responder went away with the refused invocation, unanswered.
    EXPECT_THROW(pending.answer.get(), std::future_error) << '"' << name << '"';
  }
  EXPECT_EQ(not_found_text("Login"), "Command Login not found");
  // The two spaces are right: the empty name stands between them.
  EXPECT_EQ(not_found_text(""), "Command  not found");
}

TEST_F(DispatchTest, TakesEveryCatalogueNameAndAnswersOnce) {
  // Called without arguments, a command that has some reports its first one missing; the others
  // run on the empty session and find nothing.
  struct Case {
    const char* name;
    const char* answer;  // error text, or null for a success
    const char* result = "null";  // a success's value, as JSON text
  };
  const Case cases[] = {
      {"login",
       "invalid args `serverUrl` for command `login`: command login missing required key "
       "serverUrl"},
      {"register",
       "invalid args `serverUrl` for command `register`: command register missing "
       "required key serverUrl"},
      {"list_machines",
       "invalid args `serverUrl` for command `list_machines`: command "
       "list_machines missing required key serverUrl"},
      {"create_session",
       "invalid args `serverUrl` for command `create_session`: command "
       "create_session missing required key serverUrl"},
      {"start_stream",
       "invalid args `serverUrl` for command `start_stream`: command start_stream "
       "missing required key serverUrl"},
      {"send_input",
       "invalid args `eventData` for command `send_input`: command send_input "
       "missing required key eventData"},
      {"send_clipboard",
       "invalid args `text` for command `send_clipboard`: command "
       "send_clipboard missing required key text"},
      {"stop_stream", nullptr},
      {"get_frame", nullptr},
      {"get_remote_clipboard", nullptr},
      {"get_remote_stats", nullptr},
      {"get_verification_code", nullptr},
      {"get_protocol_version", nullptr},
      {"get_connection_stats", nullptr},
      {"request_key_frame",
       "invalid args `reason` for command `request_key_frame`: command request_key_frame "
       "missing required key reason"},
      // Without a window the page draws the picture.
      {"get_picture_path", nullptr, R"({"path":"page","reason":"no window"})"},
      {"set_picture_area",
       "invalid args `shown` for command `set_picture_area`: command set_picture_area missing "
       "required key shown"},
      {"get_picture_figures", nullptr},
      {"report_decoder_failed",
       "invalid args `message` for command `report_decoder_failed`: command report_decoder_failed "
       "missing required key message"},
      {"report_decoder_backlog",
       "invalid args `waiting` for command `report_decoder_backlog`: command report_decoder_backlog "
       "missing required key waiting"},
      // The page path's rules, untouched in this process.
      {"get_picture_state", nullptr,
       R"({"waiting_for_key_frame":false,"waited_ms":0,"waits":0,"skipped":0,"broken_chain":0,"behind":0,)"
       R"("decoder_failures":0,"wait_durations_ms":[]})"},
      // Without a window the page plays the sound and records.
      {"set_sound",
       "invalid args `muted` for command `set_sound`: command set_sound missing required key muted"},
      {"get_sound_state", nullptr},
      {"start_recording",
       "invalid args `folder` for command `start_recording`: command start_recording missing "
       "required key folder"},
      {"stop_recording", "No recording in this window"},
      {"get_recording_state", nullptr},
      {"choose_folder",
       "invalid args `current` for command `choose_folder`: command choose_folder missing "
       "required key current"},
      {"send_files",
       "invalid args `paths` for command `send_files`: command send_files missing required key paths"},
      // No stream: no transfers.
      {"get_transfers", nullptr, "[]"},
      {"answer_file_offer",
       "invalid args `id` for command `answer_file_offer`: command answer_file_offer missing "
       "required key id"},
      {"cancel_transfer",
       "invalid args `id` for command `cancel_transfer`: command cancel_transfer missing required "
       "key id"},
      {"set_file_size_limit",
       "invalid args `bytes` for command `set_file_size_limit`: command set_file_size_limit "
       "missing required key bytes"},
  };
  // Ties the table to the catalogue, so a command added there fails this test until it has a row
  // here.
  ASSERT_EQ(catalogue().size(), std::size(cases));
  for (const auto& [name, expected, result] : cases) {
    const auto outcome = answer_of(dispatcher, name, json::object());
    if (expected == nullptr) {
      EXPECT_TRUE(outcome.ok) << name << ": " << outcome.error;
      // Compared as text, so the order of the keys counts as well as their values: the picture
      // state has to begin with waiting_for_key_frame.
      EXPECT_EQ(outcome.value.dump(), result) << name;
    } else {
      EXPECT_FALSE(outcome.ok) << name;
      EXPECT_EQ(outcome.error, expected);
    }
  }
}

// A boolean, a number, a map and a list are read as such; anything else is named as it came.
TEST_F(DispatchTest, ReadsBooleansNumbersMapsAndListsAndNamesWhatCameInstead) {
  const json box = {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}};
  // A complete, valid set of arguments. The cases below each spoil one key of it.
  const json good = {{"shown", true},      {"box", box},         {"clip", box},
                     {"device_scale", 1.5}, {"dimmed", false},    {"floating", json::array({box})}};
  struct Case {
    const char* key;
    json value;
    const char* detail;
  };
  // Nothing is converted: 1 does not count as true, and the text "2" does not count as a number.
  // Simple values are quoted in the message, while a list or a map is named by its kind only.
  const Case cases[] = {
      {"shown", 1, "invalid type: integer `1`, expected a boolean"},
      {"box", json::array(), "invalid type: sequence, expected a map"},
      {"clip", "a", "invalid type: string \"a\", expected a map"},
      {"device_scale", "2", "invalid type: string \"2\", expected a number"},
      {"dimmed", nullptr, "invalid type: null, expected a boolean"},
      {"floating", box, "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    // Starting from a fresh copy leaves one bad key in each call, so the error has to name that
    // key.
    json args = good;
    args[c.key] = c.value;
    const auto outcome = answer_of(dispatcher, "set_picture_area", args);
    EXPECT_FALSE(outcome.ok) << c.key;
    EXPECT_EQ(outcome.error, std::string("invalid args `") + c.key + "` for command `set_picture_area`: " + c.detail);
  }
  // Read well, the call reaches the command, which has no window here.
  const auto outcome = answer_of(dispatcher, "set_picture_area", good);
  EXPECT_FALSE(outcome.ok);
  // This error comes from the command itself, which shows that the same arguments unspoiled get
  // past the reading step.
  EXPECT_EQ(outcome.error, "No native picture in this window");
}

TEST_F(DispatchTest, ReportsAMissingKeyByItsNameAndTheCommand) {
  const auto outcome =
      answer_of(dispatcher, "login", {{"username", "ada"}, {"password", "secret"}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error,
            "invalid args `serverUrl` for command `login`: command login missing required key "
            "serverUrl");
}

TEST_F(DispatchTest, ReadsArgumentsInOrderAndReportsTheFirstBadOne) {
  // serverUrl is fine and read first; username is the first that fails, although email and
  // password are bad as well.
  const auto outcome =
      answer_of(dispatcher, "register",
                {{"serverUrl", "http://127.0.0.1:9"}, {"username", 5}, {"password", nullptr}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error,
            "invalid args `username` for command `register`: invalid type: integer `5`, expected "
            "a string");
}

TEST_F(DispatchTest, DescribesEachWrongTypeOfText) {
  struct Case {
    json value;
    const char* detail;
  };
  // Whole and fractional numbers are told apart: 5 is reported as an integer and 1.5 as floating
  // point. A negative number keeps its sign in the message.
  const Case cases[] = {
      {5, "invalid type: integer `5`, expected a string"},
      {-7, "invalid type: integer `-7`, expected a string"},
      {1.5, "invalid type: floating point `1.5`, expected a string"},
      {nullptr, "invalid type: null, expected a string"},
      {true, "invalid type: boolean `true`, expected a string"},
      {json::array({"a"}), "invalid type: sequence, expected a string"},
      {json::object({{"a", 1}}), "invalid type: map, expected a string"},
  };
  for (const auto& [value, detail] : cases) {
    // A braced pair that starts with a string becomes an object entry, so the value 5 is sent as
    // {"text":5}.
    const auto outcome = answer_of(dispatcher, "send_clipboard", {{"text", value}});
    EXPECT_EQ(outcome.error,
              std::string("invalid args `text` for command `send_clipboard`: ") + detail)
        << value.dump();
  }
}

TEST_F(DispatchTest, AcceptsOnlyBytesAsEventData) {
  struct Case {
    json event_data;
    const char* detail;
  };
  // Two kinds of failure are kept apart. An integer outside 0 to 255 has the right type but an
  // invalid value; anything else in the list has an invalid type. In the first row 1 is accepted
  // and 256 is the element reported. The last three rows are not lists, so they fail before any
  // element is read.
  const Case cases[] = {
      {json::array({1, 256}), "invalid value: integer `256`, expected u8"},
      {json::array({-1}), "invalid value: integer `-1`, expected u8"},
      {json::array({1.5}), "invalid type: floating point `1.5`, expected u8"},
      {json::array({"a"}), "invalid type: string \"a\", expected u8"},
      {json::array({nullptr}), "invalid type: null, expected u8"},
      {json::array({json::array({1})}), "invalid type: sequence, expected u8"},
      {"abc", "invalid type: string \"abc\", expected a sequence"},
      {nullptr, "invalid type: null, expected a sequence"},
      {json::object(), "invalid type: map, expected a sequence"},
  };
  for (const auto& [event_data, detail] : cases) {
    const auto outcome = answer_of(dispatcher, "send_input", {{"eventData", event_data}});
    EXPECT_EQ(outcome.error,
              std::string("invalid args `eventData` for command `send_input`: ") + detail)
        << event_data.dump();
  }
}

TEST_F(DispatchTest, TakesAKeyFrameReasonFrom0To5) {
  struct Case {
    json reason;
    bool ok;
    const char* detail;
  };
  const std::string prefix = "invalid args `reason` for command `request_key_frame`: ";
  // The number passes two checks in turn. 256 and -1 do not fit a byte and fail the first; 6 and
  // 255 fit a byte but fail the second, which allows 0 to 5. The message tells which check
  // refused. 2.0 is refused although it is a whole number, because it was written as floating
  // point.
  const Case cases[] = {
      // Read, and without a stream nothing is sent.
      {0, true, nullptr},
      {5, true, nullptr},
      {6, false, "invalid value: integer `6`, expected a key-frame reason from 0 to 5"},
      {255, false, "invalid value: integer `255`, expected a key-frame reason from 0 to 5"},
      {256, false, "invalid value: integer `256`, expected u8"},
      {-1, false, "invalid value: integer `-1`, expected u8"},
      {"gap", false, "invalid type: string \"gap\", expected u8"},
      {2.0, false, "invalid type: floating point `2.0`, expected u8"},
      {nullptr, false, "invalid type: null, expected u8"},
  };
  for (const auto& [reason, ok, detail] : cases) {
    const auto outcome = answer_of(dispatcher, "request_key_frame", {{"reason", reason}});
    EXPECT_EQ(outcome.ok, ok) << reason.dump();
    if (ok) {
      // The call succeeds with the value false, because there was no stream to send the request
      // on.
      EXPECT_EQ(outcome.value, false) << reason.dump();
    } else {
      EXPECT_EQ(outcome.error, prefix + detail) << reason.dump();
    }
  }
}

TEST_F(DispatchTest, RunsSendInputWithReadableEventData) {
  // With the arguments read, the command itself answers: no cipher yet, so nothing is sent.
  for (const auto& event_data : {json::array(), json::array({1, 2, 3}), json::array({0, 255})}) {
    // The lists cover the empty one and both ends of the byte range, 0 and 255. The extra key
    // shows that an argument the command does not know is passed over without an error.
    const auto outcome =
        answer_of(dispatcher, "send_input", {{"eventData", event_data}, {"unrelated", "ignored"}});
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "Encryption failed") << event_data.dump();
  }
}

TEST_F(DispatchTest, IgnoresTheArgumentsOfCommandsWithoutAny) {
  // The first object holds values that other commands would refuse, and the other two are not
  // objects at all. A command without arguments looks at none of this.
  for (const json& args : {json::object({{"eventData", 5}, {"serverUrl", nullptr}}), json(nullptr),
                           json::array({1, 2})}) {
    const auto outcome = answer_of(dispatcher, "get_frame", args);
    EXPECT_TRUE(outcome.ok) << args.dump();
    EXPECT_TRUE(outcome.value.is_null()) << args.dump();
  }
}

TEST_F(DispatchTest, AnswersOtherCallsWhileOneIsStillRunning) {
  test_support::HeldRequestServer server;
  auto login = call(dispatcher, "login",
                    {{"serverUrl", server.url()}, {"username", "ada"}, {"password", "pw"}});
  ASSERT_TRUE(login.taken);
  // Without this wait the login might not have started yet, and the quick answer below would prove
  // nothing about two calls running at once.
  ASSERT_TRUE(server.wait_for_request(answer_limit)) << "login never reached the server";

  const auto stats = answer_of(dispatcher, "get_remote_stats", json::object());
  EXPECT_TRUE(stats.ok);
  // A wait of zero only looks at the future. A timeout means that the login is still open after
  // the second call has been answered.
  EXPECT_EQ(login.answer.wait_for(0s), std::future_status::timeout)
      << "login answered although its server has not";

  // Lets the login finish. The error text in the server's 401 answer becomes the error of the
  // call.
  server.release(test_support::ScriptedHttpServer::json_response(401, R"({"error":"held back"})"));
  ASSERT_EQ(login.answer.wait_for(answer_limit), std::future_status::ready);
  EXPECT_EQ(login.answer.get().error, "held back");
}

// The page keeps several get_frame calls waiting; each must get the message that was next in the
// queue when it was made, or the page would handle the stream out of order.
TEST_F(DispatchTest, AnswersWaitingGetFrameCallsInTheOrderTheyWereMade) {
  // Runs one session coroutine on the pool and blocks the test thread until it is done, so each
  // step is complete before the next line. An exception inside the coroutine is thrown again here.
  auto on_pool = [](auto task) {
    return boost::asio::co_spawn(runtime::pool(), std::move(task), boost::asio::use_future).get();
  };
  on_pool(state.set_frame_channel(session::make_frame_channel(5), session::kNoConnection));
  constexpr int calls_at_once = 4;
  int next_message = 0;
  // The order could come out right by chance in a single round. 200 rounds of 4 calls pass 800
  // messages through the queue and give a race many chances to show.
  for (int round = 0; round < 200; ++round) {
    std::vector<Call> waiting;
    // All four calls are made before any frame of this round is pushed, so there is nothing in the
    // queue for them yet.
    for (int i = 0; i < calls_at_once; ++i) waiting.push_back(call(dispatcher, "get_frame", json::object()));
    for (int i = 0; i < calls_at_once; ++i) {
      // The number wraps at 256, so message 256 carries 0 again. The four messages of one round
      // still differ from each other, and a swap between them is noticed.
      const auto number = static_cast<std::uint8_t>(next_message + i);
      ASSERT_TRUE(on_pool(state.push_frame(std::vector<std::uint8_t>{0x30, number})));
    }
    for (int i = 0; i < calls_at_once; ++i) {
      ASSERT_EQ(waiting[i].answer.wait_for(answer_limit), std::future_status::ready);
      const auto outcome = waiting[i].answer.get();
      // The call made as number i must hold message i of its round. In the second round
      // next_message is 4, so call 2 expects the number 6.
      const std::uint8_t expected[] = {0x30, static_cast<std::uint8_t>(next_message + i)};
      ASSERT_TRUE(outcome.ok);
      ASSERT_EQ(outcome.value, commands::encode_base64(expected))
          << "round " << round << ", call " << i;
    }
    // Counting on across rounds means that a message left over from an earlier round would not
    // match either.
    next_message += calls_at_once;
  }
}

// A command of our own making, to see what happens when a command body throws.
constexpr ArgumentSpec one_text[] = {{"text", ArgumentType::text}};

TEST(CommandTaskTest, TurnsAnEscapingExceptionIntoAnErrorAnswer) {
  // The body contains no co_await or co_return, so it is not a coroutine: it throws as soon as it
  // is called, before there is an awaitable. The call itself must therefore be covered by the
  // error handling, and not just the waiting for its result.
  const CommandSpec throwing{
      "explode", one_text,
      [](session::SessionState,
         std::vector<ArgumentValue> args) -> boost::asio::awaitable<Outcome> {
        throw std::runtime_error("boom with " + std::get<std::string>(args.at(0)));
      }};
  auto answer = boost::asio::co_spawn(
      runtime::pool(), run_command(throwing, session::SessionState{}, {{"text", "fuse"}}),
      boost::asio::use_future);
  ASSERT_EQ(answer.wait_for(answer_limit), std::future_status::ready);
  const auto outcome = answer.get();
  EXPECT_FALSE(outcome.ok);
  // The argument value "fuse" stays readable in the answer. Not every argument is blanked out, as
  // the next test does expect for a token and a password.
  EXPECT_EQ(outcome.error, "Internal error in command explode: boom with fuse");
}

TEST(CommandTaskTest, KeepsTheCallsSecretsOutOfTheErrorAndTheLog) {
  static constexpr ArgumentSpec token_and_password[] = {{"token", ArgumentType::text},
                                                        {"password", ArgumentType::text}};
  const CommandSpec leaky{
      "leak", token_and_password,
      [](session::SessionState,
         std::vector<ArgumentValue> args) -> boost::asio::awaitable<Outcome> {
        // The token stands in a URL query, where its name gives it away. The password stands bare
        // in the sentence with nothing beside it to mark it, so it has to be recognised by its
        // value.
        throw std::runtime_error("GET /ws?token=" + std::get<std::string>(args.at(0)) + " as " +
                                 std::get<std::string>(args.at(1)) + " failed");
      }};
  // Set up before the command starts, so that the line it logs is caught.
  testing::LogCapture log("kelvane_viewer_lib::bridge::command_task");
  auto answer = boost::asio::co_spawn(
      runtime::pool(),
      run_command(leaky, session::SessionState{}, {{"token", "t0k3n"}, {"password", "hunter2"}}),
      boost::asio::use_future);
  ASSERT_EQ(answer.wait_for(answer_limit), std::future_status::ready);
  EXPECT_EQ(answer.get().error,
            "Internal error in command leak: GET /ws?token=<redacted> as <redacted> failed");
  // Read once the answer is there, so the command has to log before it answers.
  const auto lines = log.lines();
  // Exactly one line is allowed. A second one, even if harmless in itself, could repeat the
  // unredacted text.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message,
            "command ended with an exception command=leak error=\"GET /ws?token=<redacted> as "
            "<redacted> failed\"");
}

TEST(CommandTaskTest, DoesNotRunTheCommandWhenAnArgumentIsBad) {
  // Static, so that the lambda can count without capturing anything, and atomic because the
  // command runs on a pool thread while the test reads the count.
  static std::atomic<int> runs = 0;
  const CommandSpec counting{
      "count", one_text,
      [](session::SessionState, std::vector<ArgumentValue>) -> boost::asio::awaitable<Outcome> {
        ++runs;
        co_return Outcome::success("ran");
      }};
  auto bad = boost::asio::co_spawn(runtime::pool(),
                                   run_command(counting, session::SessionState{}, {{"text", 1}}),
                                   boost::asio::use_future);
  ASSERT_EQ(bad.wait_for(answer_limit), std::future_status::ready);
  EXPECT_FALSE(bad.get().ok);
  // Checked after the answer has arrived, when a command started by mistake would already have
  // been counted.
  EXPECT_EQ(runs.load(), 0);

  // The same command with a good argument does run, which shows that the zero above came from the
  // refused argument and not from a counter that never moves.
  auto good = boost::asio::co_spawn(runtime::pool(),
                                    run_command(counting, session::SessionState{}, {{"text", "x"}}),
                                    boost::asio::use_future);
  ASSERT_EQ(good.wait_for(answer_limit), std::future_status::ready);
  EXPECT_EQ(good.get().value, "ran");
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace kelvane_viewer_lib::bridge
