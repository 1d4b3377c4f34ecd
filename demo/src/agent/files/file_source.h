#pragma once

#include "util/sha256.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace kelvane_demo::agent::files {

// What the agent sends as a file: a file on this machine, or bytes made up on the spot (byte i
// is i mod 251, so a test can compute any size's content and hash). Copies share the open file,
// so one copy can be hashed on another thread while the other is read for chunks.
class FileSource {
 public:
  // The file at `path`, or why it cannot be read ("Cannot read PATH: reason").
  static std::variant<FileSource, std::string> open(const std::filesystem::path& path);
  static FileSource generated(std::uint64_t size);
  // The made-up byte at `offset`.
  static std::uint8_t generated_byte(std::uint64_t offset) {
    return static_cast<std::uint8_t>(offset % 251);
  }

  // The size when it was opened: what is offered.
  std::uint64_t size() const { return size_; }
  // Fills `out` from `offset` on; the bytes read (fewer at the end of the file), or nothing when
  // reading fails.
  std::optional<std::size_t> read(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // SHA-256 of the first size() bytes, read through once; nothing when they cannot all be read.
  std::optional<util::Sha256Digest> digest() const;

 private:
  struct OpenFile;
  FileSource(std::shared_ptr<const OpenFile> file, std::uint64_t size)
      : file_(std::move(file)), size_(size) {}

  std::shared_ptr<const OpenFile> file_;  // null for made-up bytes
  std::uint64_t size_ = 0;
};

}  // namespace kelvane_demo::agent::files
