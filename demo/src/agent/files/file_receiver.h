#pragma once

#include "agent/files/receiving_folder.h"
#include "agent/files/transfer_output.h"
#include "protocol/file_transfer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace kelvane_demo::agent::files {

namespace protocol = kelvane_viewer_lib::protocol;

struct ReceiverSettings {
  // Where received files are saved; without one every offer is declined ("not accepting files").
  std::optional<std::filesystem::path> folder;
  std::uint64_t window = 4 * 1024 * 1024;  // bytes granted beyond what was taken
  std::size_t most_open = 32;              // transfers open at once; more are "busy"
};

// The agent's receiving side of one connection: answers the viewer's offers, writes each chunk
// as it comes into a temporary file in the folder, grants window every quarter window taken, and
// on the end checks size and SHA-256 before the file gets its safe name. Every rule for what
// arrives out of turn is the protocol note's. Network thread only.
class FileReceiver {
 public:
  FileReceiver(ReceiverSettings settings, const FileControls& controls, TransferOutput& output);
  ~FileReceiver();

  void on_offer(const protocol::FileOffer& offer);
  void on_chunk(const protocol::FileChunk& chunk);
  void on_end(const protocol::FileEnd& end);
  void on_cancel(const protocol::FileCancel& cancel);
  // This side stops a transfer it receives (cancel, delete, forget); false when it is not open.
  bool cancel(std::uint32_t id, FileCode code = FileCode::cancelled);
  // The controls changed: a window held back while stalled goes out now.
  void resume();
  // The connection ended: every partial file is deleted.
  void close();

  // {"incoming": [{id, name, size, received, limit, state, code, reason, saved_as}], "ignored"}:
  // the last 1000 finished transfers in the order they finished, then the open ones. "ignored"
  // counts the messages for transfers it did not know.
  nlohmann::json describe() const;

 private:
  struct Incoming {
    protocol::FileOffer offer;
    std::unique_ptr<PartialFile> file;
    std::uint64_t received = 0;
    std::uint64_t limit = 0;
    std::uint64_t granted_at = 0;  // `received` when the last window went out
  };

  // Why an offer is declined, or nothing to accept it.
  std::optional<FileCode> refusal(const protocol::FileOffer& offer) const;
  // Grants more window when a quarter of it was taken since the last grant (unless stalled).
  void grant(Incoming& incoming);
  void finish(const Incoming& incoming, std::string_view state, FileCode code, std::string saved_as = {});
  void ignored(std::uint8_t type, std::uint32_t id);

  ReceiverSettings settings_;
  std::optional<ReceivingFolder> folder_;
  const FileControls& controls_;
  TransferOutput& output_;
  std::map<std::uint32_t, Incoming> open_;
  std::set<std::uint32_t> used_ids_;
  std::deque<nlohmann::json> finished_;
  std::uint64_t ignored_ = 0;
};

}  // namespace kelvane_demo::agent::files
