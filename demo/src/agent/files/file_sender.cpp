/*
 * Takes outgoing files through a small state machine: add() registers a transfer, hashed() makes
 * it ready, send_ready_offers() offers it once a slot is free, and the viewer's answer lets its
 * bytes move. The owner polls next_message(), which yields one chunk or end at a time within the
 * limit set by on_answer() and raised by on_window(). Declines, results, failures and cancels go
 * through finish(), which turns the open entry into a finished record. The handlers compare State
 * values with < and >=, so the order of that enum carries meaning.
 */
#include "agent/files/file_sender.h"

#include "log/log.h"
#include "protocol/file_transfer_name.h"
#include "util/hex.h"

#include <algorithm>

namespace kelvane_demo::agent::files {

namespace {

// One record is added at a time, so dropping a single one in finish() is enough to hold this
// bound.
constexpr std::size_t kFinishedKept = 1000;
constexpr std::uint8_t kExtraByte = 'X';

spdlog::logger& logger() {
  static auto& instance = kelvane_viewer_lib::log::target("kelvane_demo::agent::files");
  return instance;
}

// Merged with update() into events and finished records, so both carry the same two keys.
nlohmann::json code_fields(FileCode code) {
  return {{"code", static_cast<unsigned>(code)}, {"reason", protocol::describe(code)}};
}

// The names follow the order of State and are indexed without a bounds check, so a new state needs
// its name at the same position. A ready transfer reads as "waiting" and an ended one as "ending",
// since it stays open until a result or cancel arrives.
std::string_view state_name(int state) {
  constexpr std::string_view kNames[] = {"hashing", "waiting", "offered", "moving", "ending"};
  return kNames[state];
}

}  // namespace

FileSender::FileSender(const FileControls& controls, TransferOutput& output, std::uint32_t first_id)
    : controls_(controls), output_(output), next_id_(first_id) {}

// Ids count upwards and open_ is sorted by id, so walking the map visits transfers in the order
// they were added. The entry starts in hashing with limit 0.
std::uint32_t FileSender::add(std::string name, FileSource source, SendFaults faults) {
  const std::uint32_t id = next_id_++;
  open_.emplace(id, Outgoing{.name = std::move(name), .source = std::move(source), .faults = faults});
  return id;
}

void FileSender::hashed(std::uint32_t id, std::optional<util::Sha256Digest> digest) {
  auto found = open_.find(id);
  // A transfer cancelled or cleared by close() during hashing is gone by now, and its late digest
  // is dropped here.
  if (found == open_.end() || found->second.state != State::hashing) return;
  if (!digest) {
    logger().warn("File {}: failed: {}", id, protocol::describe(FileCode::read_error));
    auto event = code_fields(FileCode::read_error);
    event.update({{"type", "file_failed"}, {"direction", "to_viewer"}, {"id", id}});
    output_.report(std::move(event));
    finish(id, "failed", FileCode::read_error);
    return;
  }
  found->second.sha256 = *digest;
  found->second.state = State::ready;
  send_ready_offers();
}

void FileSender::send_ready_offers() {
  // Offered, moving and ended transfers all hold a slot until finish() erases them. With 30 of
  // those and 5 ready, two offers go out and three stay ready for a later call.
  auto open_offers = static_cast<std::size_t>(std::count_if(open_.begin(), open_.end(), [](const auto& entry) {
    return entry.second.state >= State::offered;
  }));
  for (auto& [id, outgoing] : open_) {
    if (open_offers >= kMostOpenOffers) break;
    if (outgoing.state != State::ready) continue;
    output_.send(protocol::build_file_offer(
        {.id = id, .size = outgoing.source.size(), .sha256 = outgoing.sha256, .name = outgoing.name}));
    outgoing.state = State::offered;
    ++open_offers;
    logger().info("File {}: offering \"{}\" ({} bytes)", id, protocol::safe_file_name(outgoing.name),
                  outgoing.source.size());
    output_.report({{"type", "file_offered"}, {"direction", "to_viewer"}, {"id", id}, {"name", outgoing.name},
                    {"size", outgoing.source.size()}, {"sha256", util::to_hex(outgoing.sha256)}});
  }
}

void FileSender::on_answer(const protocol::FileAnswer& answer) {
  auto found = open_.find(answer.id);
  if (found == open_.end() || found->second.state != State::offered) {
    return ignored(protocol::kFileAnswer, answer.id);
  }
  auto event = code_fields(answer.code);
  event.update({{"type", "file_answered"}, {"direction", "to_viewer"}, {"id", answer.id},
                {"accepted", answer.accepted()}});
  output_.report(std::move(event));
  if (answer.accepted()) {
    logger().info("File {}: accepted", answer.id);
    found->second.state = State::moving;
    // The limit is an absolute offset that `sent` may reach, not an amount to add. An accepting
    // answer with limit 0 leaves the transfer waiting for a window.
    found->second.limit = answer.limit;
    return;
  }
  logger().info("File {}: declined ({})", answer.id, protocol::describe(answer.code));
  finish(answer.id, "declined", answer.code);
  // finish() erased the entry, so `found` is no longer valid, and its slot can go to the next
  // ready file.
  send_ready_offers();
}

void FileSender::on_window(const protocol::FileWindow& window) {
  auto found = open_.find(window.id);
  if (found == open_.end() || found->second.state < State::moving) return ignored(protocol::kFileWindow, window.id);
  // Taking the larger offset means a grant is never withdrawn: after 500, a window of 300 leaves
  // the limit at 500.
  found->second.limit = std::max(found->second.limit, window.limit);
}

void FileSender::on_result(const protocol::FileResult& result) {
  auto found = open_.find(result.id);
  // Accepted from the offer on, not just after the end, so a failure can stop a transfer while its
  // chunks are still moving.
  if (found == open_.end() || found->second.state < State::offered) return ignored(protocol::kFileResult, result.id);
  if (result.code == FileCode::ok) {
    logger().info("File {}: delivered ({} bytes)", result.id, found->second.source.size());
    output_.report({{"type", "file_delivered"}, {"id", result.id}, {"size", found->second.source.size()}});
    finish(result.id, "delivered", result.code);
  } else {
    logger().warn("File {}: failed: {}", result.id, protocol::describe(result.code));
    auto event = code_fields(result.code);
    event.update({{"type", "file_failed"}, {"direction", "to_viewer"}, {"id", result.id}});
    output_.report(std::move(event));
    finish(result.id, "failed", result.code);
  }
  send_ready_offers();
}

void FileSender::on_cancel(const protocol::FileCancel& cancel) {
  auto found = open_.find(cancel.id);
  if (found == open_.end() || found->second.state < State::offered) return ignored(protocol::kFileCancel, cancel.id);
  logger().warn("File {}: cancelled by the other side: {}", cancel.id, protocol::describe(cancel.code));
  auto event = code_fields(cancel.code);
  event.update({{"type", "file_cancelled"}, {"direction", "to_viewer"}, {"id", cancel.id}, {"by", "viewer"}});
  output_.report(std::move(event));
  finish(cancel.id, "cancelled", cancel.code);
  send_ready_offers();
}

// The entry is erased on the way, so a caller must not touch references into open_ after this
// returns true. A transfer that was not offered yet is still reported and recorded.
bool FileSender::cancel(std::uint32_t id, FileCode code) {
  auto found = open_.find(id);
  if (found == open_.end()) return false;
  // Nothing was offered yet: nothing to tell the viewer.
  if (found->second.state >= State::offered) output_.send(protocol::build_file_cancel({.id = id, .code = code}));
  logger().warn("File {}: cancelled by this side: {}", id, protocol::describe(code));
  auto event = code_fields(code);
  event.update({{"type", "file_cancelled"}, {"direction", "to_viewer"}, {"id", id}, {"by", "agent"}});
  output_.report(std::move(event));
  finish(id, "cancelled", code);
  send_ready_offers();
  return true;
}

// Open transfers vanish without an event or a finished record, and describe() no longer lists
// them.
void FileSender::close() { open_.clear(); }

// Missing bytes are capped at the size, so the subtraction cannot wrap: size 100 with 200 missing
// gives 0. Size 100 with 30 missing and 5 extra gives 75, all of them still read from the source.
std::uint64_t FileSender::bytes_to_send(const Outgoing& outgoing) {
  const std::uint64_t size = outgoing.source.size();
  return size - std::min(outgoing.faults.missing_bytes, size) + outgoing.faults.extra_bytes;
}

std::optional<std::vector<std::uint8_t>> FileSender::next_message() {
  // Holds back ends as well as chunks, and changes no transfer, so sending picks up where it
  // stopped.
  if (controls_.stall_sending) return std::nullopt;
  for (;;) {
    // Picks the moving transfer with the lowest id. An ended one no longer matches, so the next
    // file can start while the previous one awaits its result.
    auto moving = std::find_if(open_.begin(), open_.end(), [](const auto& entry) {
      return entry.second.state == State::moving;
    });
    if (moving == open_.end()) return std::nullopt;
    const std::uint32_t id = moving->first;
    Outgoing& outgoing = moving->second;
    const std::uint64_t total = bytes_to_send(outgoing);
    // An empty file without extra bytes comes here at once and sends just its end, with no window
    // needed.
    if (outgoing.sent >= total) {
      outgoing.state = State::ended;
      logger().debug("File {}: all {} bytes sent", id, outgoing.sent);
      return protocol::build_file_end({.id = id});
    }
    // Returning instead of trying the next transfer keeps files from interleaving, even if another
    // one has window left.
    if (outgoing.limit <= outgoing.sent) return std::nullopt;  // the window is used up
    // With 400 bytes left and 100 of window, at most 100 go. Both differences are above zero here,
    // so a chunk has at least one byte.
    const std::uint64_t length = std::min<std::uint64_t>(
        {protocol::kLargestFileChunk, total - outgoing.sent, outgoing.limit - outgoing.sent});
    buffer_.resize(static_cast<std::size_t>(length));
    const std::uint64_t size = outgoing.source.size();
    // The part of the chunk that lies inside the source; the rest is filler. Size 100 with 10
    // extra bytes, sent as one chunk of 110, reads 100 and fills 10. Past the size this is 0, and
    // the read below gets an empty span.
    const auto from_file = static_cast<std::size_t>(
        std::min<std::uint64_t>(length, outgoing.sent < size ? size - outgoing.sent : 0));
    const auto read = outgoing.source.read(outgoing.sent, std::span(buffer_).first(from_file));
    if (!read || *read != from_file) {  // unreadable, or it shrank since it was hashed
      // This erases the entry behind `outgoing` and sends the viewer the cancel, so the loop
      // starts over with a fresh lookup.
      cancel(id, FileCode::read_error);
      continue;
    }
    std::fill(buffer_.begin() + static_cast<long>(from_file), buffer_.end(), kExtraByte);
    // Index and offset advance before the faults apply, so a skipped chunk leaves a gap: the next
    // one carries the offset after it.
    const std::uint64_t index = outgoing.chunks++;
    const std::uint64_t offset = outgoing.sent;
    outgoing.sent += length;
    if (outgoing.faults.skip_chunk == index) continue;
    // Flips all eight bits, 0x41 to 0xBE for instance, so the content no longer matches the
    // offered hash.
    if (outgoing.faults.corrupt_chunk == index) buffer_[0] ^= 0xFF;
    return protocol::build_file_chunk(id, offset, buffer_);
  }
}

void FileSender::ignored(std::uint8_t type, std::uint32_t id) {
  ++ignored_;
  logger().debug("File transfer: ignored a message of type 0x{:02x} for unknown transfer {}", type, id);
}

void FileSender::finish(std::uint32_t id, std::string_view state, FileCode code) {
  auto found = open_.find(id);
  if (found == open_.end()) return;
  // Everything needed is copied out before the erase below, which destroys the source and name.
  nlohmann::json record = {{"id", id},
                           {"name", found->second.name},
                           {"size", found->second.source.size()},
                           {"sent", found->second.sent},
                           {"limit", found->second.limit},
                           {"state", state}};
  record.update(code_fields(code));
  finished_.push_back(std::move(record));
  if (finished_.size() > kFinishedKept) finished_.pop_front();
  open_.erase(found);
}

nlohmann::json FileSender::describe() const {
  std::vector<nlohmann::json> all(finished_.begin(), finished_.end());
  for (const auto& [id, outgoing] : open_) {
    // Same keys as a finished record, with null code and reason because there is no outcome yet.
    all.push_back({{"id", id}, {"name", outgoing.name}, {"size", outgoing.source.size()},
                   {"sent", outgoing.sent}, {"limit", outgoing.limit},
                   {"state", state_name(static_cast<int>(outgoing.state))}, {"code", nullptr},
                   {"reason", nullptr}});
  }
  return {{"outgoing", all}, {"ignored", ignored_}};
}

}  // namespace kelvane_demo::agent::files
