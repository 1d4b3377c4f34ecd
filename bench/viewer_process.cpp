/*
 * Runs a viewer as a child process with its standard input and output on pipes, trades
 * newline-ended text with it, and reads CPU time and memory figures from /proc. Bytes from the
 * child collect in one buffer that is cut at newlines, so reads and lines need not line up.
 * Nothing here matches an answer to its call; the caller does that from the id in the text.
 */
#include "viewer_process.h"

#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelvane_viewer_lib::bench {

std::uint64_t realtime_us() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

double process_cpu_seconds_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // Fields after the command name, which is in parentheses and may contain spaces.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  // The text after the parenthesis starts at field 3, so eleven skips (3 to 13) leave the stream
  // at fields 14 and 15, user and system time in clock ticks. At 100 ticks a second, 250 + 50
  // ticks give 3.0 seconds.
  for (int field = 3; field < 14; ++field) fields >> skip;
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

namespace {

long status_kib(pid_t pid, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The key must start the line; stol then skips the blanks before the number and stops at the
    // unit. Zero is returned when the file or the key is missing.
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  }
  return 0;
}

}  // namespace

long resident_kib_of(pid_t pid) { return status_kib(pid, "VmRSS:"); }
long peak_resident_kib_of(pid_t pid) { return status_kib(pid, "VmHWM:"); }

HeadlessViewer::HeadlessViewer(const std::string& binary) {
  // Process-wide: writing to a viewer that has gone then fails with an error, which call() turns
  // into an exception, instead of ending this process.
  std::signal(SIGPIPE, SIG_IGN);
  int input[2], output[2];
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
  // A copy of input[1] left open in the child would keep its own input from ever ending.
  for (const int fd : {input[0], input[1], output[0], output[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<std::string> argv{binary, "--headless"};
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held output[1], read() could not report the end of the viewer's output.
  close(input[0]);
  close(output[1]);
  to_viewer_ = input[1];
  from_viewer_ = output[0];
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + binary);
  }
}

HeadlessViewer::~HeadlessViewer() {
  if (to_viewer_ >= 0) close(to_viewer_);
  if (pid_ > 0) {
    // The viewer gives running calls up to 5 s after its input ends.
    int status = 0;
    pid_t waited = 0;
    // Up to 70 waits of 100 ms, 7 s in all, which leaves room beyond the viewer's own 5 s.
    for (int i = 0; i < 70 && (waited = waitpid(pid_, &status, WNOHANG)) == 0; ++i) usleep(100'000);
    if (waited == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (from_viewer_ >= 0) close(from_viewer_);
}

void HeadlessViewer::call(std::uint64_t id, const std::string& cmd, const std::string& args_json) {
  const std::string line =
      "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args_json + "}\n";
  // A pipe may take only part of a long line, so the rest is sent from where the last write
  // stopped.
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = write(to_viewer_, line.data() + done, line.size() - done);
    if (n <= 0) throw std::runtime_error("the viewer stopped reading its input");
    done += static_cast<std::size_t>(n);
  }
}

HeadlessViewer::Line HeadlessViewer::next_line(int timeout_ms) {
  std::uint64_t arrived = realtime_us();
  for (;;) {
    // Looked for before polling, because one read can bring several lines and the viewer may have
    // nothing more to send.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      Line line{pending_.substr(0, end), arrived};
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd readable{from_viewer_, POLLIN, 0};
    if (poll(&readable, 1, timeout_ms) <= 0) throw std::runtime_error("no answer from the viewer in time");
    const ssize_t n = read(from_viewer_, chunk_.data(), chunk_.size());
    arrived = realtime_us();
    if (n <= 0) throw std::runtime_error("the viewer's output ended");
    pending_.append(chunk_.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace kelvane_viewer_lib::bench
