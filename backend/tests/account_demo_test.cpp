// The four account and machine commands against the demo server: the real API's answers, its
// error texts passed through, and a whole sign-up to session round.

// Runs against the demo server started by the shared test support.
#include "commands/auth.h"
#include "commands/machines.h"
#include "support/command_runner.h"
#include "support/demo_agent_online.h"
#include "support/demo_server_process.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kelvane_viewer_lib {
namespace {

using test_support::run_command;
using testing::DemoServerProcess;
namespace auth = commands::auth;
namespace machines = commands::machines;

// Checks the commands end to end by calling them one at a time and comparing the returned JSON or
// error text exactly. One server process is started for the suite and shared through a static
// pointer, so both the tests and the setup work on the same running server. In the successful
// round, the token that login returns is passed by hand to the list and session commands. Failures
// are read from the error field of the result that run_command returns.
class AccountCommandsOnDemoServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new DemoServerProcess();
    // The first test expects this agent's machine to be listed as online and opens a session on
    // it, so no test may start before the agent has connected.
    if (!test_support::wait_for_demo_agent(*server_, server_->login())) {
      throw std::runtime_error("the demo agent did not come online");
    }
  }
  static void TearDownTestSuite() { delete server_; }
  static const std::string& url() { return server_->url(); }
  static DemoServerProcess* server_;
};

DemoServerProcess* AccountCommandsOnDemoServer::server_ = nullptr;

TEST_F(AccountCommandsOnDemoServer, RegisterLoginListAndCreateASession) {
  auto registered = run_command(auth::register_account(url(), "ann", "ann@example.com", "pw-ann-1"));
  ASSERT_TRUE(registered.ok) << registered.error;
  EXPECT_TRUE(registered.value.is_null());

  auto login = run_command(auth::login(url(), "ann", "pw-ann-1"));
  ASSERT_TRUE(login.ok) << login.error;
  ASSERT_EQ(login.value.size(), 3u);
  EXPECT_EQ(login.value.begin().key(), "token");
  EXPECT_EQ(login.value["username"], "ann");
  const auto token = login.value["token"].get<std::string>();

  auto list = run_command(machines::list_machines(url(), token));
  ASSERT_TRUE(list.ok) << list.error;
  ASSERT_TRUE(list.value.is_array());
  bool agent_machine_online = false;
  for (const auto& machine : list.value) {
    std::vector<std::string> keys;
    for (auto it = machine.begin(); it != machine.end(); ++it) keys.push_back(it.key());
    // The names are not in alphabetical order, so this comparison also requires JSON objects that
    // keep the order in which their fields were inserted.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "machine_name", "os_info", "is_online", "last_seen"}));
    // The flag stays false when the machine is absent from the list, so the check below fails for
    // a missing machine as well as for an offline one.
    if (machine["id"] == testing::kDemoAgentMachine) agent_machine_online = machine["is_online"];
  }
  EXPECT_TRUE(agent_machine_online);

  auto session = run_command(machines::create_session(url(), token, std::string(testing::kDemoAgentMachine)));
  ASSERT_TRUE(session.ok) << session.error;
  EXPECT_TRUE(session.value["session_id"].is_string());
}

TEST_F(AccountCommandsOnDemoServer, ServerErrorTextsReachThePage) {
  EXPECT_EQ(run_command(auth::login(url(), "demo", "wrong")).error, "Invalid credentials");
  EXPECT_EQ(run_command(auth::register_account(url(), "demo", "x@example.com", "long-enough-pw")).error,
            "Username already exists");
  // The same bad token gives a different text for each of the two machine commands.
  EXPECT_EQ(run_command(machines::list_machines(url(), "not-a-token")).error,
            "Failed to fetch machines");
  EXPECT_EQ(run_command(machines::create_session(url(), "not-a-token", "demo-desktop")).error,
            "Unauthorized");
  // With a real token the two remaining failures come from the machine asked for, not from the
  // login.
  const std::string token = server_->login();
  EXPECT_EQ(run_command(machines::create_session(url(), token, std::string(testing::kDemoOfflineMachine))).error,
            "Machine is offline");
  EXPECT_EQ(run_command(machines::create_session(url(), token, "no-such-machine")).error,
            "Machine not found");
}

TEST_F(AccountCommandsOnDemoServer, TrailingSlashDoublesTheSlashAndTheServerSaysNotFound) {
  // The doubled slash is sent as is; this server knows no "//api/auth/login".
  EXPECT_EQ(run_command(auth::login(url() + "/", "demo", "kelvane-demo")).error, "Not found");
}

}  // namespace
}  // namespace kelvane_viewer_lib
