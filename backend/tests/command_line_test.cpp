// --help, --version and command lines that cannot be used, on both executables as built.
#include "support/demo_server_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts the viewer and the demo server as child processes with fixed arguments and checks the
// exit status and both output streams. Each run sends the child's output to temporary files, waits
// for it to end, then reads the files back and deletes them. One test walks a table of cases and
// compares only how each stream begins, while the other compares a whole output.
extern char** environ;

namespace kelvane_viewer_lib {
namespace {

struct Finished {
  // Stays -1 when the program could not be started or was ended by a signal, so it matches no
  // status in the table.
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Runs `program` with `arguments`, its input empty and its outputs collected.
Finished run_program(const std::string& program, const std::vector<std::string>& arguments) {
  // The process id keeps test processes running side by side apart, but calls within one process
  // share the same two paths and so must not overlap.
  const std::string base = ::testing::TempDir() + "kv_command_line_" + std::to_string(::getpid());
  const std::string out_path = base + ".out", err_path = base + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The array borrows the strings' own buffers, so `program` and `arguments` must outlive the
  // spawn call; the closing null pointer marks its end.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  Finished finished;
  pid_t pid = -1;
  // The result is an error number, with 0 for success, and `pid` may be used only after a 0.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return finished;
  }
  int status = 0;
  // Waiting comes before reading, so the files hold everything the child wrote.
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) finished.status = WEXITSTATUS(status);
  finished.out = read_file(out_path);
  finished.err = read_file(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return finished;
}

// Searching backwards from position 0 can match only at the start, without scanning the rest of
// the text.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

struct Case {
  const char* program;  // "viewer" or "demo"
  std::vector<std::string> arguments;
  int status;
  std::string out_prefix;  // what standard output starts with ("" : it stays empty)
  std::string err_prefix;  // the same for standard error
};

TEST(CommandLineTest, HelpVersionAndUnusableCommandLines) {
  const std::string version = KV_PROJECT_VERSION;
  // In the rows with status 2, the prefix runs from the error line into the usage text, which
  // fixes their order on standard error.
  const Case cases[] = {
      {"viewer", {"--help"}, 0, "usage: kelvane-viewer ", ""},
      {"viewer", {"-h"}, 0, "usage: kelvane-viewer ", ""},
      {"viewer", {"--version"}, 0, "kelvane-viewer " + version + "\n", ""},
      {"viewer", {"--automation", "-x"}, 2, "", "kelvane-viewer: unknown argument `-x`\nusage: kelvane-viewer "},
      {"viewer", {"--headless", "--dev-bridge-port", "70000"}, 2, "",
       "kelvane-viewer: `--dev-bridge-port` needs a port number from 0 to 65535, not `70000`\nusage: "},
      {"viewer", {"--dev-origin"}, 2, "", "kelvane-viewer: `--dev-origin` needs a value\nusage: "},
      {"demo", {"--help"}, 0, "usage: kelvane-demo-server ", ""},
      {"demo", {"--version"}, 0, "kelvane-demo-server " + version + "\n", ""},
      {"demo", {"--bogus"}, 2, "", "unknown option --bogus\nusage: kelvane-demo-server "},
      {"demo", {"--agent", "robot"}, 2, "", "--agent must be media, test or none\nusage: "},
  };
  const std::string viewer = KV_VIEWER_BINARY;
  const std::string demo = testing::DemoServerProcess::binary_path();
  ASSERT_FALSE(demo.empty()) << "the demo server is not built";
  for (const auto& c : cases) {
    const std::string program = std::string(c.program) == "viewer" ? viewer : demo;
    const auto finished = run_program(program, c.arguments);
    // `front()` needs at least one argument in every row.
    const std::string shown = std::string(c.program) + " " + c.arguments.front();
    EXPECT_EQ(finished.status, c.status) << shown;
    // An empty prefix would match any text, so it is compared for equality instead.
    if (c.out_prefix.empty()) EXPECT_EQ(finished.out, "") << shown;
    else EXPECT_TRUE(starts_with(finished.out, c.out_prefix)) << shown << ": " << finished.out;
    if (c.err_prefix.empty()) EXPECT_EQ(finished.err, "") << shown;
    else EXPECT_TRUE(starts_with(finished.err, c.err_prefix)) << shown << ": " << finished.err;
  }
}

// --version is exactly one line, so scripts can read it.
TEST(CommandLineTest, VersionIsOneLine) {
  // Full equality catches extra output after the version line, which the table's prefix check
  // would let through.
  const auto finished = run_program(KV_VIEWER_BINARY, {"--version"});
  EXPECT_EQ(finished.out, std::string("kelvane-viewer ") + KV_PROJECT_VERSION + "\n");
}

}  // namespace
}  // namespace kelvane_viewer_lib
