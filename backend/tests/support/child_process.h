#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kelvane_viewer_lib::testing {

// A helper program driven line by line through its standard input and output (e.g. an
// independent peer written in another language). Standard error stays the test's.
class ChildProcess {
 public:
  // Starts argv[0] (looked up in PATH). Throws std::runtime_error when it cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when the child no longer reads.
  bool send_line(const std::string& line);
  // The next line without its newline; nothing when the child closed its output.
  std::optional<std::string> read_line();
  // Closes the child's input and waits for it; returns its exit status (-1 if it did not exit).
  int finish();

 private:
  pid_t pid_ = -1;
  std::FILE* to_child_ = nullptr;
  std::FILE* from_child_ = nullptr;
};

}  // namespace kelvane_viewer_lib::testing
