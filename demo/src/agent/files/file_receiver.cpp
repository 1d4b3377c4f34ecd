/*
 * Receives files from the viewer: an offer is accepted or declined, chunks are written strictly in
 * order to a partial file, and the end message settles by size and SHA-256 whether the file is
 * kept. An accepted transfer lives in open_ until its end, a cancel or close(), and its entry owns
 * the partial file. The sender may go only as far as the current limit, which moves on as bytes
 * arrive. Results go to the viewer as messages, to the recorder as events, and into a bounded
 * history that describe() lists.
 */
#include "agent/files/file_receiver.h"

#include "log/log.h"
#include "protocol/file_transfer_name.h"
#include "util/hex.h"

namespace kelvane_demo::agent::files {

namespace {

// Bounds the history of ended transfers; beyond it the oldest record is dropped. Used ids are kept
// apart, so a dropped record does not free its id.
constexpr std::size_t kFinishedKept = 1000;

spdlog::logger& logger() {
  static auto& instance = kelvane_viewer_lib::log::target("kelvane_demo::agent::files");
  return instance;
}

nlohmann::json code_fields(FileCode code) {
  return {{"code", static_cast<unsigned>(code)}, {"reason", protocol::describe(code)}};
}

}  // namespace

FileReceiver::FileReceiver(ReceiverSettings settings, const FileControls& controls, TransferOutput& output)
    : settings_(std::move(settings)), controls_(controls), output_(output) {
  if (settings_.folder) folder_.emplace(*settings_.folder);
}

FileReceiver::~FileReceiver() = default;

// The first check that applies decides the code the viewer gets, so the refuse_offers control wins
// even when there is no folder. The folder check must also stay ahead of the free-space check,
// which dereferences it. An offer exactly as large as the free space passes, and so does one whose
// free space cannot be determined.
std::optional<FileCode> FileReceiver::refusal(const protocol::FileOffer& offer) const {
  if (controls_.refuse_offers) return FileCode::declined;
  if (!folder_) return FileCode::not_accepting_files;
  if (open_.size() >= settings_.most_open) return FileCode::busy;
  const auto free = folder_->free_bytes();
  if (free && *free < offer.size) return FileCode::disk_full;
  return std::nullopt;
}

void FileReceiver::on_offer(const protocol::FileOffer& offer) {
  // Ids from the agent's own range and ids seen before are ignored without an answer. The insert
  // happens inside the test, so an offer that is later declined has used up its id too.
  if (protocol::is_agent_transfer(offer.id) || !used_ids_.insert(offer.id).second) {
    logger().warn("File transfer: ignored an offer with id {}", offer.id);
    output_.report({{"type", "file_ignored"}, {"id", offer.id}, {"what", "offer"}});
    return;
  }
  // The log line gets the cleaned name, while the event keeps the name exactly as offered.
  const std::string shown = protocol::safe_file_name(offer.name);
  logger().info("File {}: offered \"{}\" ({} bytes)", offer.id, shown, offer.size);
  output_.report({{"type", "file_offered"}, {"direction", "to_agent"}, {"id", offer.id},
                  {"name", offer.name}, {"size", offer.size}, {"sha256", util::to_hex(offer.sha256)}});

  Incoming incoming{.offer = offer, .file = nullptr};
  std::optional<FileCode> refused = refusal(offer);
  if (!refused) {
    // The folder is certain to exist here, because refusal() returns a code without one. Creating
    // the file can still fail, and that code then takes the same decline path as the checks above.
    auto created = folder_->create_partial(offer.id);
    if (auto* code = std::get_if<FileCode>(&created)) refused = *code;
    else incoming.file = std::move(std::get<std::unique_ptr<PartialFile>>(created));
  }
  if (refused) {
    output_.send(protocol::build_file_answer({.id = offer.id, .code = *refused, .limit = 0}));
    logger().info("File {}: declined ({})", offer.id, protocol::describe(*refused));
    auto event = code_fields(*refused);
    event.update({{"type", "file_answered"}, {"direction", "to_agent"}, {"id", offer.id}, {"accepted", false}});
    output_.report(std::move(event));
    finish(incoming, "declined", *refused);
    return;
  }
  // The limit is an absolute position in the file, not a count of bytes still allowed: with a
  // window of 1000, the sender may send bytes 0 to 999 before it needs a grant.
  incoming.limit = settings_.window;
  output_.send(protocol::build_file_answer({.id = offer.id, .code = FileCode::ok, .limit = incoming.limit}));
  logger().info("File {}: accepted", offer.id);
  output_.report({{"type", "file_answered"}, {"direction", "to_agent"}, {"id", offer.id}, {"accepted", true},
                  {"code", 0}, {"reason", "ok"}});
  open_.emplace(offer.id, std::move(incoming));
}

void FileReceiver::on_chunk(const protocol::FileChunk& chunk) {
  auto found = open_.find(chunk.id);
  if (found == open_.end()) return ignored(protocol::kFileChunk, chunk.id);
  Incoming& incoming = found->second;
  // In the order of the protocol note: offset, size, window.
  if (chunk.offset != incoming.received) {
    // cancel() erases the entry that `incoming` refers to, so this branch and the ones below must
    // return at once. Both a gap and a repeated chunk end up here.
    cancel(chunk.id, FileCode::out_of_order);
    return;
  }
  // Compares with what is left instead of adding to the offset. The received count never passes
  // the offered size, so the subtraction cannot wrap. With 90 of 100 bytes received, a chunk of 10
  // fits and one of 11 cancels the transfer.
  if (chunk.data.size() > incoming.offer.size - incoming.received) {
    cancel(chunk.id, FileCode::size_mismatch);
    return;
  }
  if (chunk.offset + chunk.data.size() > incoming.limit) {
    cancel(chunk.id, FileCode::window_exceeded);
    return;
  }
  // The count moves on only after a successful write, so it stays equal to the bytes handed to the
  // file.
  if (const FileCode written = incoming.file->write(chunk.data); written != FileCode::ok) {
    cancel(chunk.id, written);
    return;
  }
  incoming.received += chunk.data.size();
  logger().debug("File {}: {} of {} bytes", chunk.id, incoming.received, incoming.offer.size);
  grant(incoming);
}

void FileReceiver::grant(Incoming& incoming) {
  // Waits for a quarter of the window, which saves a message per chunk. With a window of 1000 and
  // the last grant at 0, 200 received bytes send nothing, while 250 move the limit to 1250. A
  // stalled window leaves granted_at alone, so the backlog still counts when grants resume.
  if (controls_.stall_window || incoming.received - incoming.granted_at < settings_.window / 4) return;
  incoming.granted_at = incoming.received;
  incoming.limit = incoming.received + settings_.window;
  output_.send(protocol::build_file_window(
      {.id = incoming.offer.id, .received = incoming.received, .limit = incoming.limit}));
}

void FileReceiver::on_end(const protocol::FileEnd& end) {
  auto found = open_.find(end.id);
  if (found == open_.end()) return ignored(protocol::kFileEnd, end.id);
  // Moved out before the erase, which would otherwise destroy the file and leave `found` dangling.
  // From here the transfer is no longer open, whatever the outcome.
  Incoming incoming = std::move(found->second);
  open_.erase(found);

  FileCode code = FileCode::ok;
  std::string saved_as;
  // Size comes first, so a file cut short is reported as such and not as a hash mismatch.
  if (incoming.received != incoming.offer.size) {
    code = FileCode::size_mismatch;
  } else if (incoming.file->digest() != incoming.offer.sha256) {
    code = FileCode::hash_mismatch;
  } else {
    // The file is kept under the cleaned name or another that keep_as() returns, so the events
    // carry the saved and the offered name separately.
    auto kept = incoming.file->keep_as(protocol::safe_file_name(incoming.offer.name));
    if (auto* failed = std::get_if<FileCode>(&kept)) code = *failed;
    else saved_as = std::get<std::string>(kept);
  }
  incoming.file.reset();  // deleted unless kept
  output_.send(protocol::build_file_result({.id = end.id, .code = code}));
  if (code == FileCode::ok) {
    logger().info("File {}: saved as \"{}\" ({} bytes)", end.id, saved_as, incoming.offer.size);
    output_.report({{"type", "file_saved"}, {"id", end.id}, {"name", saved_as},
                    {"offered_name", incoming.offer.name}, {"size", incoming.offer.size},
                    {"sha256", util::to_hex(incoming.offer.sha256)}});
    finish(incoming, "saved", code, saved_as);
  } else {
    logger().warn("File {}: failed: {}", end.id, protocol::describe(code));
    auto event = code_fields(code);
    event.update({{"type", "file_failed"}, {"direction", "to_agent"}, {"id", end.id}});
    output_.report(std::move(event));
    finish(incoming, "failed", code);
  }
}

// The viewer already knows of its own cancel, so no message goes back. The parameter hides the
// cancel() method inside this body.
void FileReceiver::on_cancel(const protocol::FileCancel& cancel) {
  auto found = open_.find(cancel.id);
  if (found == open_.end()) return ignored(protocol::kFileCancel, cancel.id);
  logger().warn("File {}: cancelled by the other side: {}", cancel.id, protocol::describe(cancel.code));
  auto event = code_fields(cancel.code);
  event.update({{"type", "file_cancelled"}, {"direction", "to_agent"}, {"id", cancel.id}, {"by", "viewer"}});
  output_.report(std::move(event));
  finish(found->second, "cancelled", cancel.code);
  open_.erase(found);  // the partial file goes with it
}

// Returns false, sending nothing, when the id is not open. Otherwise the viewer is told first, and
// finish() must run before the erase because it reads the entry.
bool FileReceiver::cancel(std::uint32_t id, FileCode code) {
  auto found = open_.find(id);
  if (found == open_.end()) return false;
  output_.send(protocol::build_file_cancel({.id = id, .code = code}));
  logger().warn("File {}: cancelled by this side: {}", id, protocol::describe(code));
  auto event = code_fields(code);
  event.update({{"type", "file_cancelled"}, {"direction", "to_agent"}, {"id", id}, {"by", "agent"}});
  output_.report(std::move(event));
  finish(found->second, "cancelled", code);
  open_.erase(found);
  return true;
}

void FileReceiver::resume() {
  // Each transfer goes through the usual test again, so one that has gained less than a quarter
  // window gets no message.
  for (auto& [id, incoming] : open_) grant(incoming);
}

// Drops open transfers and their partial files without messages, events or history records.
// Records of earlier transfers remain, so describe() still works.
void FileReceiver::close() { open_.clear(); }

void FileReceiver::ignored(std::uint8_t type, std::uint32_t id) {
  // An unknown id can be harmless: chunks already on their way when this side cancels arrive after
  // the entry is gone. They are counted and otherwise dropped.
  ++ignored_;
  logger().debug("File transfer: ignored a message of type 0x{:02x} for unknown transfer {}", type, id);
}

// Only copies the transfer's figures into the history; taking the entry out of open_ is left to
// the caller.
void FileReceiver::finish(const Incoming& incoming, std::string_view state, FileCode code, std::string saved_as) {
  nlohmann::json record = {{"id", incoming.offer.id},   {"name", incoming.offer.name},
                           {"size", incoming.offer.size}, {"received", incoming.received},
                           {"limit", incoming.limit},     {"state", state},
                           {"saved_as", saved_as}};
  record.update(code_fields(code));
  finished_.push_back(std::move(record));
  if (finished_.size() > kFinishedKept) finished_.pop_front();
}

nlohmann::json FileReceiver::describe() const {
  // Ended transfers come first, oldest to newest, then the open ones. Both kinds carry the same
  // keys, with a null code and reason while a transfer is still moving.
  std::vector<nlohmann::json> all(finished_.begin(), finished_.end());
  for (const auto& [id, incoming] : open_) {
    all.push_back({{"id", id}, {"name", incoming.offer.name}, {"size", incoming.offer.size},
                   {"received", incoming.received}, {"limit", incoming.limit}, {"state", "moving"},
                   {"code", nullptr}, {"reason", nullptr}, {"saved_as", ""}});
  }
  return {{"incoming", all}, {"ignored", ignored_}};
}

}  // namespace kelvane_demo::agent::files
