/*
 * Starts a program with its standard input and output joined to two pipes and talks to it through
 * stdio streams, one line at a time. The constructor sets up the pipes, send_line and read_line
 * use them, and finish() closes both and reaps the child. The destructor also calls finish(), so
 * an explicit call is needed only for the exit status.
 */
#include "support/child_process.h"

#include <csignal>
#include <stdexcept>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelvane_viewer_lib::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  // A child that died must turn a write into a failed call, not kill the test.
  std::signal(SIGPIPE, SIG_IGN);

  int input[2];
  int output[2];
  if (pipe(input) != 0) throw std::runtime_error("pipe failed");
  if (pipe(output) != 0) {
    close(input[0]);
    close(input[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // The child keeps only the duplicated descriptors. A left-over copy of input[1] would keep its
  // own standard input from reaching end of file.
  for (const int fd : {input[0], input[1], output[0], output[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends too: holding output[1] would keep read_line from seeing the
  // end of the output.
  close(input[0]);
  close(output[1]);
  if (spawned != 0) {
    close(input[1]);
    close(output[0]);
    throw std::runtime_error("cannot start " + argv.at(0));
  }
  to_child_ = fdopen(input[1], "w");
  from_child_ = fdopen(output[0], "r");
}

ChildProcess::~ChildProcess() { finish(); }

bool ChildProcess::send_line(const std::string& line) {
  if (to_child_ == nullptr) return false;
  // Without the flush the line could stay in the stdio buffer while both sides wait for each
  // other.
  return std::fputs(line.c_str(), to_child_) >= 0 && std::fputc('\n', to_child_) != EOF &&
         std::fflush(to_child_) == 0;
}

std::optional<std::string> ChildProcess::read_line() {
  if (from_child_ == nullptr) return std::nullopt;
  std::string line;
  for (int c = std::fgetc(from_child_); c != '\n'; c = std::fgetc(from_child_)) {
    // A last line without a newline is still returned; the next call then reports the end.
    if (c == EOF) return line.empty() ? std::nullopt : std::optional(line);
    line.push_back(static_cast<char>(c));
  }
  return line;
}

int ChildProcess::finish() {
  // Closing the input before waitpid lets a child that reads until end of file exit.
  if (to_child_ != nullptr) std::fclose(to_child_);
  to_child_ = nullptr;
  if (from_child_ != nullptr) std::fclose(from_child_);
  from_child_ = nullptr;
  if (pid_ <= 0) return -1;
  int status = 0;
  const pid_t waited = waitpid(pid_, &status, 0);
  // A second call, such as the destructor's, then returns -1 without waiting again.
  pid_ = -1;
  return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kelvane_viewer_lib::testing
