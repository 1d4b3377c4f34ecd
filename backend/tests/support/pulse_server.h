#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace kelvane_viewer_lib::testing {

// A PulseAudio server of the test's own, headless: its own temporary directory as home and
// runtime directory, one socket, and (unless asked otherwise) one null sink that plays nothing
// and whose monitor gives back what was played, as 32-bit floats at 48 kHz stereo. The server's
// log goes to server.log in its directory. Stopped when the object goes.
class PulseServer {
 public:
  enum class Sink { null_sink, none };
  static constexpr const char* kSinkName = "kvtest";
  static constexpr const char* kMonitorName = "kvtest.monitor";
  static constexpr unsigned kRate = 48000;
  static constexpr unsigned kChannels = 2;

  // Starts the server and waits until it accepts connections. Throws std::runtime_error (with the
  // server's log) when it does not start.
  explicit PulseServer(Sink sink = Sink::null_sink);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // The server string for clients: "unix:<directory>/native".
  std::string address() const;
  const std::filesystem::path& directory() const { return directory_; }
  // The environment of a client of this server: the caller's, with this server's home, runtime
  // directory and address.
  std::vector<std::string> client_environment() const;

  // Kills the server at once, as a crash would (its socket file stays behind).
  void kill();
  // Starts it again in the same directory, at the same address.
  void start();

 private:
  void stop();
  std::string log_text() const;

  Sink sink_;
  std::filesystem::path directory_;
  pid_t pid_ = -1;
};

// What the server's null sink plays, read from its monitor by `parec` as it plays: interleaved
// 32-bit floats at 48 kHz stereo, from the moment the object is made.
class MonitorRecording {
 public:
  // Returns once the first samples have arrived. Throws std::runtime_error when they do not.
  explicit MonitorRecording(const PulseServer& server);
  ~MonitorRecording();
  MonitorRecording(const MonitorRecording&) = delete;
  MonitorRecording& operator=(const MonitorRecording&) = delete;

  std::size_t frames() const;
  std::vector<float> samples() const;
  // Waits until at least `frames` have been recorded (the server's clock, not the test's); false
  // when they were not in time.
  bool wait_for_frames(std::size_t frames,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  void read_output();

  pid_t pid_ = -1;
  int output_fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<float> samples_;
  bool closed_ = false;
};

}  // namespace kelvane_viewer_lib::testing
