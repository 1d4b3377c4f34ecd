/*
 * Takes a file from the first free-space check to its final name. create() opens a temporary file,
 * write() appends and hashes, and finish() verifies, syncs and renames it. Until the rename
 * succeeds, destroying the object deletes the temporary file, so callers abandon a file simply by
 * dropping it.
 */
#include "transfer/received_file.h"

#include "protocol/file_transfer_name.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kelvane_viewer_lib::transfer {

using protocol::FileCode;

namespace {

// EFBIG, a file size limit, is reported as a full disk as well.
FileCode code_of_write_failure(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG ? FileCode::disk_full
                                                              : FileCode::write_error;
}

// Id 7 gives ".incoming-00000007-" plus eight random hex digits and ".part".
std::string temporary_name(std::uint32_t id) {
  std::random_device random;
  return fmt::format(".incoming-{:08x}-{:08x}.part", id, random());
}

}  // namespace

std::variant<std::unique_ptr<ReceivedFile>, ReceivedFile::Refused> ReceivedFile::create(
    const std::filesystem::path& folder, std::uint32_t id, std::uint64_t size) {
  struct statvfs space {};
  if (::statvfs(folder.c_str(), &space) != 0) {
    return Refused{FileCode::not_accepting_files, std::strerror(errno)};
  }
  // f_bavail counts the blocks open to ordinary users: 1000 blocks of 4096 bytes admit a file of
  // 4,096,000 bytes but not one byte more. Nothing is reserved, so write() can still meet a full
  // disk.
  if (static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize < size) {
    return Refused{FileCode::disk_full, std::strerror(ENOSPC)};
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto temporary = folder / temporary_name(id);
    // Read and write for its owner only until it is finished; never executable.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::unique_ptr<ReceivedFile>(new ReceivedFile(folder, std::move(temporary), fd));
    // O_EXCL refuses a name in use, and the next attempt draws a new random part.
    if (errno == EEXIST) continue;
    const int error = errno;
    return Refused{error == ENOSPC || error == EDQUOT ? FileCode::disk_full : FileCode::not_accepting_files,
                   std::strerror(error)};
  }
  return Refused{FileCode::not_accepting_files, std::strerror(EEXIST)};
}

ReceivedFile::ReceivedFile(std::filesystem::path folder, std::filesystem::path temporary, int fd)
    : folder_(std::move(folder)), temporary_(std::move(temporary)), fd_(fd) {}

ReceivedFile::~ReceivedFile() { discard(); }

// Can run again without harm: fd_ and kept_ record what has already been done.
void ReceivedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!kept_) {
    ::unlink(temporary_.c_str());
    kept_ = true;  // once
  }
}

std::optional<FileCode> ReceivedFile::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so the loop goes on from done.
    const auto wrote = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return code_of_write_failure(errno);
    }
    done += static_cast<std::size_t>(wrote);
  }
  // Hash and count advance only after the whole span is written, so a failed call leaves both
  // unchanged.
  hasher_.add(bytes);
  written_ += bytes.size();
  return std::nullopt;
}

std::variant<std::filesystem::path, FileCode> ReceivedFile::finish(std::uint64_t size,
                                                                   const protocol::Sha256& sha256,
                                                                   const std::string& safe) {
  if (written_ != size) return FileCode::size_mismatch;
  // Closes the digest, so finish() is for one call, after the last write().
  if (hasher_.finish() != sha256) return FileCode::hash_mismatch;
  // The file's bytes are on the disk before it gets its name; a full disk shows here, too.
  if (::fsync(fd_) != 0 || ::fchmod(fd_, 0644) != 0) {
    return code_of_write_failure(errno);
  }
  ::close(fd_);
  // Keeps discard() from closing the same descriptor again.
  fd_ = -1;
  // Tries the plain name first, then the numbered ones up to kMostNameNumbers.
  for (unsigned n = 0; n <= protocol::kMostNameNumbers; ++n) {
    const auto name = n == 0 ? safe : protocol::numbered_file_name(safe, n);
    const auto target = folder_ / name;
    // Never in place of a file that exists, even one that appeared a moment ago.
    if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      // The temporary name is gone now, so discard() has nothing to unlink.
      kept_ = true;
      return target;
    }
    if (errno != EEXIST) return FileCode::write_error;
  }
  return FileCode::write_error;
}

}  // namespace kelvane_viewer_lib::transfer
