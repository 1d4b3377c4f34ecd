#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kelvane_viewer_lib::bench {

// Microseconds on CLOCK_REALTIME, the clock the demo agent stamps its video with.
std::uint64_t realtime_us();

// Figures of a running process from /proc.
double process_cpu_seconds_of(pid_t pid);  // user + system, every thread
long resident_kib_of(pid_t pid);           // VmRSS
long peak_resident_kib_of(pid_t pid);      // VmHWM

// The viewer run headless (`kelvane-viewer --headless`) and driven over its JSON lines: one call
// per line in, one answer per line out. Answers are read with large reads, so that a megabyte
// answer is not slowed down by the reader; each line carries the time its last bytes arrived.
class HeadlessViewer {
 public:
  struct Line {
    std::string text;
    std::uint64_t arrived_us = 0;
  };

  explicit HeadlessViewer(const std::string& binary);
  // Closes the input (the viewer then exits within its grace period); killed if it does not.
  ~HeadlessViewer();
  HeadlessViewer(const HeadlessViewer&) = delete;
  HeadlessViewer& operator=(const HeadlessViewer&) = delete;

  pid_t pid() const { return pid_; }
  // Sends {"id":id,"cmd":cmd,"args":args_json}; throws when the viewer no longer reads.
  void call(std::uint64_t id, const std::string& cmd, const std::string& args_json = "{}");
  // The next answer line; throws when the viewer's output ends first or `timeout_ms` passes.
  Line next_line(int timeout_ms);

 private:
  pid_t pid_ = -1;
  int to_viewer_ = -1;
  int from_viewer_ = -1;
  std::string pending_;  // read but not yet returned
  std::vector<char> chunk_ = std::vector<char>(1 << 20);
};

}  // namespace kelvane_viewer_lib::bench
