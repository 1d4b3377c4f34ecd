#pragma once

#include "protocol/file_transfer.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <variant>

struct evp_md_ctx_st;

namespace kelvane_viewer_lib::transfer {

// SHA-256 over bytes given piece by piece: a received file is checked as its chunks come, never
// read back.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void add(std::span<const std::uint8_t> bytes);
  protocol::Sha256 finish();

 private:
  evp_md_ctx_st* context_;
};

struct HashedFile {
  protocol::Sha256 sha256{};
  std::uint64_t size = 0;
};
struct HashStopped {};  // `stop` was set

// Reads the file once, in pieces of 1 MiB, and hashes what it read. The error text is the
// system's ("No such file or directory"). Looks at `stop` between pieces.
std::variant<HashedFile, std::string, HashStopped> hash_file(const std::filesystem::path& path,
                                                             const std::atomic<bool>& stop);

}  // namespace kelvane_viewer_lib::transfer
