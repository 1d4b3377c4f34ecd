#pragma once

#include "protocol/file_transfer.h"
#include "transfer/sha256.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace kelvane_viewer_lib::transfer {

// A file being received: written to a temporary name in the folder (it starts with a dot, so no
// safe name is ever one), hashed as it comes, and given its safe name only once its size and
// SHA-256 match, never in place of a file that exists. Removed when it goes unfinished. Nothing
// received is ever opened for anything but writing, nor made executable.
class ReceivedFile {
 public:
  struct Refused {
    protocol::FileCode code;  // disk_full or not_accepting_files
    std::string reason;       // the system's words
  };
  // Checks the free space against `size` and makes the temporary file.
  static std::variant<std::unique_ptr<ReceivedFile>, Refused> create(
      const std::filesystem::path& folder, std::uint32_t id, std::uint64_t size);
  ~ReceivedFile();  // removes the temporary file unless it was saved
  ReceivedFile(const ReceivedFile&) = delete;
  ReceivedFile& operator=(const ReceivedFile&) = delete;

  // Appends; on failure disk_full (no space, quota) or write_error.
  std::optional<protocol::FileCode> write(std::span<const std::uint8_t> bytes);
  std::uint64_t written() const { return written_; }

  // Checks size and hash, then names the file `safe` (or "safe (n)" when taken). The saved path,
  // or the code for the result: size_mismatch, hash_mismatch, write_error.
  std::variant<std::filesystem::path, protocol::FileCode> finish(std::uint64_t size,
                                                                 const protocol::Sha256& sha256,
                                                                 const std::string& safe);

 private:
  ReceivedFile(std::filesystem::path folder, std::filesystem::path temporary, int fd);
  void discard();

  std::filesystem::path folder_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool kept_ = false;
  std::uint64_t written_ = 0;
  Sha256Hasher hasher_;
};

}  // namespace kelvane_viewer_lib::transfer
