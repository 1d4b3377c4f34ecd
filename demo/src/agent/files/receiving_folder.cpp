/*
 * Receives a file under a temporary name in the destination folder and renames it once it is
 * complete. ReceivingFolder opens the temporary file and hands the descriptor to a PartialFile,
 * which owns it from then on. Data goes through write, then keep_as closes the file and moves it
 * to its final name. A PartialFile destroyed without a successful keep_as unlinks what it wrote.
 */
#include "agent/files/receiving_folder.h"

#include "protocol/file_transfer_name.h"
#include "util/random.h"

#include <fmt/format.h>

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kelvane_demo::agent::files {

namespace protocol = kelvane_viewer_lib::protocol;

FileCode code_of_errno(int error) {
  return error == ENOSPC || error == EDQUOT ? FileCode::disk_full : FileCode::write_error;
}

PartialFile::PartialFile(std::filesystem::path folder, std::filesystem::path path, int fd)
    : folder_(std::move(folder)), path_(std::move(path)), fd_(fd) {}

PartialFile::~PartialFile() {
  close_file();
  if (!kept_) ::unlink(path_.c_str());
}

FileCode PartialFile::close_file() {
  if (fd_ < 0) return FileCode::ok;
  const int result = ::close(fd_);
  // Cleared even when close fails, since Linux has released the descriptor by then; a second call
  // returns ok and cannot close a number that has been reused.
  fd_ = -1;
  return result == 0 ? FileCode::ok : code_of_errno(errno);
}

FileCode PartialFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return FileCode::write_error;
  hash_.update(bytes);
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // The code is taken from errno before close_file, which may overwrite it. Closing also makes
      // later writes stop at the fd_ check.
      const FileCode code = written < 0 ? code_of_errno(errno) : FileCode::write_error;
      close_file();
      return code;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return FileCode::ok;
}

std::variant<std::string, FileCode> PartialFile::keep_as(std::string_view safe_name) {
  // Closing first lets a delayed write error surface before the file gets its final name.
  if (const FileCode closed = close_file(); closed != FileCode::ok) return closed;
  for (unsigned n = 0; n <= protocol::kMostNameNumbers; ++n) {
    const std::string name = n == 0 ? std::string(safe_name) : protocol::numbered_file_name(safe_name, n);
    const std::filesystem::path target = folder_ / name;
    // No replacing: a file that appeared meanwhile keeps its name and this one takes the next.
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      kept_ = true;
      return name;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return code_of_errno(errno);
    // A file system without the no-replace rename: a hard link fails on a taken name too.
    if (::link(path_.c_str(), target.c_str()) == 0) {
      ::unlink(path_.c_str());
      kept_ = true;
      return name;
    }
    if (errno != EEXIST) return code_of_errno(errno);
  }
  return FileCode::write_error;
}

std::optional<std::uint64_t> ReceivingFolder::free_bytes() const {
  struct statvfs status {};
  if (::statvfs(path_.c_str(), &status) != 0) return std::nullopt;
  // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4,096,000.
  return std::uint64_t{status.f_bavail} * status.f_frsize;
}

std::variant<std::unique_ptr<PartialFile>, FileCode> ReceivingFolder::create_partial(std::uint32_t id) const {
  const std::filesystem::path path = path_ / fmt::format(".incoming-{:08x}-{}.part", id, util::random_hex(4));
  // O_EXCL fails on an existing name instead of truncating that file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return code_of_errno(errno);
  return std::make_unique<PartialFile>(path_, path, fd);
}

}  // namespace kelvane_demo::agent::files
