/*
 * Gives the sender one way to read a real file or generated bytes, told apart by whether file_ is
 * null. open() fixes the size once, and digest() and the chunk reads both go through read() with
 * explicit offsets, so they share no position.
 */
#include "agent/files/file_source.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvane_demo::agent::files {

// Held by shared_ptr, so the descriptor closes when the last copy of the source goes, also on the
// early returns in open().
struct FileSource::OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

std::variant<FileSource, std::string> FileSource::open(const std::filesystem::path& path) {
  auto file = std::make_shared<OpenFile>();
  file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (file->fd < 0 || ::fstat(file->fd, &status) != 0) {
    return "Cannot read " + path.string() + ": " + std::strerror(errno);
  }
  if (!S_ISREG(status.st_mode)) return "Cannot read " + path.string() + ": not a regular file";
  return FileSource(std::move(file), static_cast<std::uint64_t>(status.st_size));
}

FileSource FileSource::generated(std::uint64_t size) { return FileSource(nullptr, size); }

std::optional<std::size_t> FileSource::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (!file_) {
    // Size 10, offset 8 and room for 5 gives 2 bytes; an offset past the size gives 0 instead of
    // wrapping.
    const std::uint64_t available = offset < size_ ? size_ - offset : 0;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), available));
    for (std::size_t i = 0; i < count; ++i) out[i] = generated_byte(offset + i);
    return count;
  }
  std::size_t done = 0;
  while (done < out.size()) {
    // pread leaves the descriptor's position alone, so copies can read on different threads. It
    // may return less than asked, hence the loop.
    const ssize_t got = ::pread(file_->fd, out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::optional<util::Sha256Digest> FileSource::digest() const {
  util::Sha256 hash;
  std::vector<std::uint8_t> buffer(1 << 20);
  // A file of 2.5 MiB takes three rounds of 1, 1 and 0.5 MiB; bytes appended after opening are not
  // hashed.
  for (std::uint64_t offset = 0; offset < size_;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - offset));
    const auto got = read(offset, std::span(buffer).first(want));
    if (!got || *got != want) return std::nullopt;  // gone short: the file changed
    hash.update(std::span(buffer).first(want));
    offset += want;
  }
  return hash.finish();
}

}  // namespace kelvane_demo::agent::files
