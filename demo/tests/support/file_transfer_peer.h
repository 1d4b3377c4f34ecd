#pragma once

// What the demo's file-transfer tests share: an output that keeps what the agent's receiving or
// sending side says, parsed, and real files to offer.

#include "agent/files/transfer_output.h"
#include "protocol/file_transfer.h"
#include "util/sha256.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelvane_demo::testing {

namespace protocol = kelvane_viewer_lib::protocol;
using Bytes = std::vector<std::uint8_t>;

// Keeps every message sent and every event reported, in order.
class CollectingOutput final : public agent::files::TransferOutput {
 public:
  void send(Bytes message) override { sent.push_back(std::move(message)); }
  void report(nlohmann::json event) override { events.push_back(std::move(event)); }

  // The messages sent since the last call, parsed (a malformed one fails the caller's checks by
  // being absent). A chunk's bytes stay valid until the next call.
  std::vector<protocol::FileMessage> take() {
    taken_ = std::move(sent);
    sent.clear();
    std::vector<protocol::FileMessage> parsed;
    for (const auto& message : taken_) {
      if (auto read = protocol::parse_file_message(message)) parsed.push_back(*read);
    }
    return parsed;
  }
  // Events of a type so far.
  std::vector<nlohmann::json> events_of(std::string_view type) const {
    std::vector<nlohmann::json> found;
    for (const auto& event : events) {
      if (event["type"] == type) found.push_back(event);
    }
    return found;
  }

  std::vector<Bytes> sent;
  std::vector<nlohmann::json> events;

 private:
  std::vector<Bytes> taken_;
};

// Bytes that differ from chunk to chunk, so a misplaced chunk shows.
inline Bytes patterned(std::size_t size, unsigned seed = 7) {
  Bytes bytes(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

inline protocol::Sha256 sha256_of(const Bytes& bytes) { return util::sha256(bytes); }

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The names of what a folder holds, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kelvane_demo::testing
