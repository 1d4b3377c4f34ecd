#pragma once

#include "protocol/file_transfer.h"
#include "util/sha256.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kelvane_demo::agent::files {

using kelvane_viewer_lib::protocol::FileCode;

// A file being received: written under a temporary name in the folder (a leading dot, so no safe
// name is ever one) and hashed as it is written. Deleted when it goes, unless it was kept.
class PartialFile {
 public:
  PartialFile(std::filesystem::path folder, std::filesystem::path path, int fd);
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // ok, or disk_full / write_error; nothing is written after a failure.
  FileCode write(std::span<const std::uint8_t> bytes);
  // SHA-256 of everything written.
  util::Sha256Digest digest() { return hash_.finish(); }
  // Gives the file `safe_name` (from safe_file_name), or "name (1).ext" and so on when that is
  // taken, never replacing a file: the name it got, or write_error / disk_full.
  std::variant<std::string, FileCode> keep_as(std::string_view safe_name);

 private:
  FileCode close_file();

  std::filesystem::path folder_;
  std::filesystem::path path_;
  int fd_ = -1;
  util::Sha256 hash_;
  bool kept_ = false;
};

// The one folder the agent saves received files in.
class ReceivingFolder {
 public:
  explicit ReceivingFolder(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }
  // Bytes an unprivileged writer can still use there; nothing when it cannot be told.
  std::optional<std::uint64_t> free_bytes() const;
  // A new temporary file for transfer `id`, or why not (disk_full / write_error).
  std::variant<std::unique_ptr<PartialFile>, FileCode> create_partial(std::uint32_t id) const;

 private:
  std::filesystem::path path_;
};

// The code for an errno of a failed write or rename.
FileCode code_of_errno(int error);

}  // namespace kelvane_demo::agent::files
