/*
 * Runs a private PulseAudio server in a temporary directory and records what its sink plays
 * through a parec child process. start() spawns the server and polls its socket until a connection
 * succeeds; a MonitorRecording then needs that running server, its client environment and its
 * directory. The recording's reader thread turns pipe bytes into samples under mutex_ and wakes
 * waiters through changed_. In both classes a pid_ of -1 means there is no child left to signal or
 * reap.
 */
#include "support/pulse_server.h"

#include "protocol/little_endian.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelvane_viewer_lib::testing {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);  // sanitizer builds and busy machines
constexpr auto kStopLimit = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::milliseconds(10);

std::filesystem::path make_directory() {
  // mkdtemp writes the final name over the X characters, so it needs this writable copy, which is
  // then the path returned.
  std::string pattern = (std::filesystem::temp_directory_path() / "kv-pulse-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Starts `argv` (looked up in PATH) with `environment`, its standard error appended to
// `error_file` and its standard output to `output_fd` when that is not -1.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::filesystem::path& error_file, int output_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The copy made by dup2 stays open across exec even when output_fd itself is close-on-exec; the
  // child then needs only its standard output.
  if (output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output_fd);
  }
  // The pointers borrow from argv and environment, which outlive the spawn call. Both arrays must
  // end in a null pointer.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so the message is built from that value and not
  // from errno.
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + argv.at(0) + ": " + std::strerror(spawned));
  }
  return pid;
}

// Whether a client can connect to the Unix socket at `path`.
bool accepts(const std::filesystem::path& path) {
  // Connecting is the test because a socket file alone proves nothing: after kill() the old file
  // is still there with no server behind it.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// SIGTERM, up to kStopLimit for the exit, then SIGKILL.
void terminate(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
  int status = 0;
  // With WNOHANG, 0 means the child is still running. Its pid means it was reaped and -1 means
  // there is nothing to wait for, so both end the loop.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      // This wait may block, since SIGKILL cannot be ignored; it reaps the child so that no zombie
      // remains.
      waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace

PulseServer::PulseServer(Sink sink) : sink_(sink), directory_(make_directory()) {
  try {
    // The destructor does not run when a constructor throws, so the directory is removed here.
    // start() has by then stopped its child and copied the log into the exception.
    start();
  } catch (...) {
    std::filesystem::remove_all(directory_);
    throw;
  }
}

PulseServer::~PulseServer() {
  // The server goes first because it uses the directory. The removal takes an error code so that
  // the destructor does not throw.
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::string PulseServer::address() const { return "unix:" + (directory_ / "native").string(); }

std::vector<std::string> PulseServer::client_environment() const {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Dropping the caller's entries keeps each of these names from appearing twice, and keeps
    // PULSE_ settings of the machine out of the test.
    if (text.starts_with("HOME=") || text.starts_with("XDG_RUNTIME_DIR=") ||
        text.starts_with("PULSE_")) {
      continue;
    }
    environment.emplace_back(text);
  }
  environment.push_back("HOME=" + directory_.string());
  environment.push_back("XDG_RUNTIME_DIR=" + directory_.string());
  // This must stay the last entry: start() removes it with pop_back().
  environment.push_back("PULSE_SERVER=" + address());
  return environment;
}

// Call this only while no server is running, as after kill(), because pid_ is overwritten by the
// new child.
void PulseServer::start() {
  const auto socket = directory_ / "native";
  // The sink first: once the socket answers, the sink is there. It never rewinds: a sink that
  // rewinds to start a new stream at once has already given its monitor the silence it rewrites,
  // so the recording would miss the first milliseconds of each stream.
  std::vector<std::string> argv{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                "--use-pid-file=no", "--realtime=no", "--high-priority=no",
                                "--log-target=stderr"};
  if (sink_ == Sink::null_sink) {
    argv.insert(argv.end(), {"-L", std::string("module-null-sink sink_name=") + kSinkName +
                                       " format=float32le rate=" + std::to_string(kRate) +
                                       " channels=" + std::to_string(kChannels) + " norewinds=1"});
  }
  argv.insert(argv.end(), {"-L", "module-native-protocol-unix socket=" + socket.string()});
  std::vector<std::string> environment = client_environment();
  environment.pop_back();  // the server's own address is for clients
  pid_ = spawn(argv, environment, directory_ / "server.log");

  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (!accepts(socket)) {
    int status = 0;
    // A successful waitpid has already reaped the child, so pid_ is cleared and stop() does
    // nothing. On a timeout pid_ is kept and stop() ends the process. The log is read after that,
    // so it includes the last messages.
    const bool exited = waitpid(pid_, &status, WNOHANG) == pid_;
    if (exited || std::chrono::steady_clock::now() > deadline) {
      if (exited) pid_ = -1;
      stop();
      throw std::runtime_error("the PulseAudio server did not start:\n" + log_text());
    }
    std::this_thread::sleep_for(kPoll);
  }
}

void PulseServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  // Clearing pid_ makes a later stop() or destructor skip the dead process.
  pid_ = -1;
}

void PulseServer::stop() {
  if (pid_ <= 0) return;
  terminate(pid_);
  pid_ = -1;
}

std::string PulseServer::log_text() const {
  std::ifstream log(directory_ / "server.log");
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}

MonitorRecording::MonitorRecording(const PulseServer& server) {
  int output[2];
  // Both ends are close-on-exec, so other programs started meanwhile do not inherit them and hold
  // the pipe open.
  if (pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  try {
    pid_ = spawn({"parec", "--device=" + std::string(PulseServer::kMonitorName), "--raw",
                  "--format=float32le", "--rate=" + std::to_string(PulseServer::kRate),
                  "--channels=" + std::to_string(PulseServer::kChannels), "--latency-msec=10",
                  "--client-name=kv-test-monitor"},
                 server.client_environment(), server.directory() / "parec.log", output[1]);
  } catch (...) {
    close(output[0]);
    close(output[1]);
    throw;
  }
  // The parent must give up its write end, or the reader would never see the end of the stream
  // after parec exits and join() would hang.
  close(output[1]);
  output_fd_ = output[0];
  reader_ = std::thread([this] { read_output(); });
  if (!wait_for_frames(1)) {
    // The order matters: ending parec closes the pipe, which lets read_output() return, so the
    // join can finish before the descriptor is closed. The destructor keeps the same order.
    terminate(pid_);
    pid_ = -1;
    reader_.join();
    close(output_fd_);
    throw std::runtime_error("parec recorded nothing from " +
                             std::string(PulseServer::kMonitorName));
  }
}

MonitorRecording::~MonitorRecording() {
  if (pid_ > 0) terminate(pid_);
  if (reader_.joinable()) reader_.join();
  if (output_fd_ >= 0) close(output_fd_);
}

void MonitorRecording::read_output() {
  std::vector<std::uint8_t> pending;
  std::uint8_t chunk[16384];
  for (;;) {
    const ssize_t got = read(output_fd_, chunk, sizeof chunk);
    // 0 is the end of the pipe and a negative value an error; both finish the recording.
    if (got <= 0) break;
    pending.insert(pending.end(), chunk, chunk + got);
    // A read can end in the middle of a float. With 10 bytes pending, whole is 8: two samples are
    // stored and 2 bytes wait for the next chunk.
    const std::size_t whole = pending.size() - pending.size() % sizeof(float);
    std::lock_guard lock(mutex_);
    for (std::size_t offset = 0; offset < whole; offset += sizeof(float)) {
      samples_.push_back(*protocol::read_le<float>(pending, offset));
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  // Wakes waiters when parec ends, so they need not sit out their whole limit.
  closed_ = true;
  changed_.notify_all();
}

std::size_t MonitorRecording::frames() const {
  std::lock_guard lock(mutex_);
  return samples_.size() / PulseServer::kChannels;
}

std::vector<float> MonitorRecording::samples() const {
  std::lock_guard lock(mutex_);
  // Leaves out a frame whose second channel has not arrived: of 5 samples, the first 4 are
  // returned.
  return {samples_.begin(),
          samples_.begin() + static_cast<std::ptrdiff_t>(samples_.size() -
                                                         samples_.size() % PulseServer::kChannels)};
}

bool MonitorRecording::wait_for_frames(std::size_t frames, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    // closed_ also satisfies the wait, so the count is tested again afterwards, still under the
    // lock, to tell enough frames from an early end.
    return closed_ || samples_.size() / PulseServer::kChannels >= frames;
  }) && samples_.size() / PulseServer::kChannels >= frames;
}

}  // namespace kelvane_viewer_lib::testing
