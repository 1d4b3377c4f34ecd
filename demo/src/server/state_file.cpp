/*
 * Reads and replaces a JSON state file using POSIX calls. A write goes to a ".tmp" file that is
 * synced before it is renamed over the real one, so a failure before the rename leaves the
 * previous state in place. Reading reports failure by exception, while system call failures in
 * writing come back as text.
 */
#include "server/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelvane_demo::server {

namespace {

std::string system_error_text() { return std::strerror(errno); }

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // write() may take only part of the text: if 4 of 10 bytes go out, the next call starts at
    // offset 4 with 6 left.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<nlohmann::json> read_state_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (errno == ENOENT) return std::nullopt;
    throw std::runtime_error("cannot open " + path + ": " + system_error_text());
  }
  std::ostringstream text;
  text << file.rdbuf();
  // With exceptions off, bad JSON, an empty file included, yields a discarded value, which is
  // tested below.
  auto state = nlohmann::json::parse(text.str(), nullptr, false);
  if (state.is_discarded() || !state.is_object()) {
    throw std::runtime_error(path + " is not a JSON object");
  }
  return state;
}

std::optional<std::string> write_state_file(const std::string& path, const nlohmann::json& state) {
  const std::string temporary = path + ".tmp";
  // 0600 from the start: the hashes are never readable by others, not even for a moment.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return "cannot create " + temporary + ": " + system_error_text();
  // An existing temporary file keeps its old mode through O_CREAT; set it again.
  bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && write_all(fd, state.dump()) && ::fsync(fd) == 0;
  // Taken before close() and unlink(), since either may change errno.
  const std::string failure = ok ? "" : system_error_text();
  ::close(fd);
  if (!ok) {
    ::unlink(temporary.c_str());
    return "cannot write " + temporary + ": " + failure;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = system_error_text();
    ::unlink(temporary.c_str());
    return "cannot replace " + path + ": " + reason;
  }
  return std::nullopt;
}

}  // namespace kelvane_demo::server
