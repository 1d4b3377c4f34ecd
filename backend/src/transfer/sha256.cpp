/*
 * Wraps OpenSSL's digest context for hashing in steps, and uses it to hash a whole file from disk
 * with a way to stop early.
 */
#include "transfer/sha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kelvane_viewer_lib::transfer {

namespace {
constexpr std::size_t kHashPiece = 1024 * 1024;
}  // namespace

Sha256Hasher::Sha256Hasher() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
    // Freed here because a destructor does not run when its constructor throws; a null context is
    // accepted.
    EVP_MD_CTX_free(context_);
    throw std::runtime_error("SHA-256 could not be started");
  }
}

Sha256Hasher::~Sha256Hasher() { EVP_MD_CTX_free(context_); }

void Sha256Hasher::add(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(context_, bytes.data(), bytes.size());
}

// Ends the digest: call it once, with no add() after it.
protocol::Sha256 Sha256Hasher::finish() {
  protocol::Sha256 digest{};
  unsigned size = 0;
  EVP_DigestFinal_ex(context_, digest.data(), &size);
  return digest;
}

std::variant<HashedFile, std::string, HashStopped> hash_file(const std::filesystem::path& path,
                                                             const std::atomic<bool>& stop) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  Sha256Hasher hasher;
  std::vector<std::uint8_t> piece(kHashPiece);
  HashedFile hashed;
  for (;;) {
    // A stop takes effect before the next read, so at most one piece is still read after it is
    // set.
    if (stop.load()) {
      ::close(fd);
      return HashStopped{};
    }
    const auto got = ::read(fd, piece.data(), piece.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      // The text is taken before close(), which may change errno.
      const std::string error = std::strerror(errno);
      ::close(fd);
      return error;
    }
    if (got == 0) break;
    hasher.add(std::span(piece.data(), static_cast<std::size_t>(got)));
    // Counted from the bytes read, so size and hash describe the same content even if the file
    // grows meanwhile.
    hashed.size += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  hashed.sha256 = hasher.finish();
  return hashed;
}

}  // namespace kelvane_viewer_lib::transfer
