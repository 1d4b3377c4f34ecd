/*
 * Splits the process's NUL-separated command line into strings and drops the first.
 */
#include "shell/process_arguments.h"

#include <fstream>
#include <iterator>

namespace kelvane_viewer_lib::shell {

std::vector<std::string> process_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string raw{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < raw.size()) {
    // For "app\0--new\0", start goes 0, 4, 10 and the loop ends at the size, 10; two NULs in a row
    // give an empty argument.
    auto end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    arguments.emplace_back(raw, start, end - start);
    start = end + 1;
  }
  if (!arguments.empty()) arguments.erase(arguments.begin());  // the program's name
  return arguments;
}

}  // namespace kelvane_viewer_lib::shell
