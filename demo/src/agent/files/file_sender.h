#pragma once

#include "agent/files/file_source.h"
#include "agent/files/transfer_output.h"
#include "protocol/file_transfer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvane_demo::agent::files {

namespace protocol = kelvane_viewer_lib::protocol;

// What the test control can make a sent file do wrong.
struct SendFaults {
  std::optional<std::uint64_t> corrupt_chunk = std::nullopt;  // this chunk (from 0) has its first byte flipped
  std::optional<std::uint64_t> skip_chunk = std::nullopt;     // this chunk is never sent: the next is out of order
  std::uint64_t extra_bytes = 0;               // this many bytes more than offered, before the end
  std::uint64_t missing_bytes = 0;             // the end comes this many bytes early
};

// The agent's sending side of one connection: offers its files (at most 32 open at once, more
// wait their turn), then moves one accepted file at a time in the order of the offers, never
// past the window, and ends it. Network thread only.
class FileSender {
 public:
  static constexpr std::size_t kMostOpenOffers = 32;
  static constexpr std::uint32_t kFirstId = protocol::kAgentTransferBit | 1;

  // `first_id` is where its ids start: the agent's range unless it plays the viewer in a test.
  FileSender(const FileControls& controls, TransferOutput& output, std::uint32_t first_id = kFirstId);

  // A new transfer of `source` as `name` (1 to 255 bytes of UTF-8, its offer goes out once
  // hashed() gives its digest): its id.
  std::uint32_t add(std::string name, FileSource source, SendFaults faults = {});
  // The source's SHA-256, or nothing when it could not be read (the transfer ends there).
  void hashed(std::uint32_t id, std::optional<util::Sha256Digest> digest);

  void on_answer(const protocol::FileAnswer& answer);
  void on_window(const protocol::FileWindow& window);
  void on_result(const protocol::FileResult& result);
  void on_cancel(const protocol::FileCancel& cancel);
  // This side stops a transfer with `code`; false when it is not open.
  bool cancel(std::uint32_t id, FileCode code = FileCode::cancelled);
  // The connection ended: every transfer stops.
  void close();

  // The next chunk or end to send when the window, the stall control and the faults allow;
  // nothing while there is none. A file that cannot be read gives its cancel instead.
  std::optional<std::vector<std::uint8_t>> next_message();

  // {"outgoing": [{id, name, size, sent, limit, state, code, reason}], "ignored"}: the last 1000
  // finished transfers in the order they finished, then the open ones.
  nlohmann::json describe() const;

 private:
  enum class State { hashing, ready, offered, moving, ended };
  struct Outgoing {
    std::string name;
    FileSource source;
    SendFaults faults;
    util::Sha256Digest sha256{};
    State state = State::hashing;
    std::uint64_t sent = 0;  // next offset
    std::uint64_t limit = 0;
    std::uint64_t chunks = 0;  // chunks made so far, skipped ones included
  };

  void send_ready_offers();
  void finish(std::uint32_t id, std::string_view state, FileCode code);
  void ignored(std::uint8_t type, std::uint32_t id);
  // Bytes this transfer sends in all, faults included.
  static std::uint64_t bytes_to_send(const Outgoing& outgoing);

  const FileControls& controls_;
  TransferOutput& output_;
  std::uint32_t next_id_;
  std::map<std::uint32_t, Outgoing> open_;
  std::deque<nlohmann::json> finished_;
  std::uint64_t ignored_ = 0;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace kelvane_demo::agent::files
