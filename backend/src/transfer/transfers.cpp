/*
 * Runs the file transfers of one connection in both directions. Outgoing files are hashed on a
 * separate thread, then one coroutine, move_files(), repeatedly asks plan() for the next messages
 * and sends them, sleeping on the bell when there is nothing to do. Messages from the agent enter
 * through handle(), which updates the maps and collects replies. Both sides and the user's calls
 * share the maps under mutex_, which is released before anything is sent. connection_ended() must
 * be called at the end, or the coroutine keeps the object alive.
 */
#include "transfer/transfers.h"

#include "log/log.h"
#include "protocol/file_transfer_name.h"
#include "protocol/protocol_hello.h"
#include "runtime/thread_pool.h"
#include "transfer/sha256.h"
#include "transfer/transfer_texts.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/logger.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvane_viewer_lib::transfer {

namespace asio = boost::asio;
using protocol::FileCode;

namespace {

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::transfer");
  return instance;
}

// Shared by all connections and atomic, since it is read and set without a lock.
std::atomic<std::uint64_t> largest_received{kDefaultLargestReceivedFile};

// One number makes times easy to compare: 2 s and 5 ns become 2,000,000,005.
std::int64_t modified_ns(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// Used for received files, where it means that an offer or a transfer can still change; outgoing
// files are judged by their step.
bool is_open(State state) {
  return state == State::offered || state == State::waiting_for_answer || state == State::moving;
}

void measure(std::optional<std::chrono::steady_clock::time_point> since, std::uint64_t done,
             std::uint64_t size, TransferStatus& status) {
  if (!since) return;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - *since;
  // Too early to give a steady rate, and a zero count would make the time left a division by zero.
  // The fields then stay empty.
  if (elapsed.count() < 0.2 || done == 0) return;
  status.bytes_per_second = static_cast<double>(done) / elapsed.count();
  // With 50 of 200 bytes moved in 2 s, the rate is 25 bytes per second and 6 s are left.
  status.seconds_left = static_cast<double>(size - done) / *status.bytes_per_second;
}

}  // namespace

const char* name_of(Direction direction) {
  return direction == Direction::sending ? "sending" : "receiving";
}

const char* name_of(State state) {
  switch (state) {
    case State::offered: return "offered";
    case State::waiting_for_answer: return "waiting_for_answer";
    case State::moving: return "moving";
    case State::done: return "done";
    case State::failed: return "failed";
    case State::cancelled: return "cancelled";
  }
  // Reached only for a value outside the enum.
  return "failed";
}

// Applies to offers that arrive from now on; files already offered or accepted are not checked
// again.
void set_largest_received_file(std::uint64_t bytes) { largest_received.store(bytes); }
std::uint64_t largest_received_file() { return largest_received.load(); }

Transfers::Transfers(session::SessionState state, session::ConnectionId connection)
    : state_(std::move(state)), connection_(connection) {}

// Create objects through here: the coroutine needs the shared pointer, and send_files() takes a
// weak one from it.
std::shared_ptr<Transfers> Transfers::start(session::SessionState state,
                                            session::ConnectionId connection) {
  auto transfers = std::make_shared<Transfers>(std::move(state), connection);
  asio::co_spawn(runtime::pool(), move_files(transfers), asio::detached);
  return transfers;
}

// ---- the viewer's files --------------------------------------------------------------------

std::variant<std::vector<std::uint32_t>, std::string> Transfers::send_files(
    const std::vector<std::filesystem::path>& paths) {
  std::vector<std::pair<std::uint32_t, std::filesystem::path>> files;
  std::vector<std::shared_ptr<std::atomic<bool>>> stops;
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard lock(mutex_);
    // After the end nobody would offer the files, so they are refused as a whole.
    if (ended_) return std::string(kConnectionLost);
    for (const auto& path : paths) {
      const std::uint32_t id = next_id_++;
      Outgoing outgoing;
      outgoing.path = path;
      // The agent is told this cleaned name; the local path is used only for reading.
      outgoing.name = protocol::safe_file_name(path.filename().string());
      outgoing.message = kPreparing;
      files.emplace_back(id, path);
      // The flag is shared, so the hashing thread can look at it without the lock and without
      // keeping this object alive.
      stops.push_back(outgoing.stop);
      outgoing_.emplace(id, std::move(outgoing));
      ids.push_back(id);
    }
  }
  // Hashing reads every byte once: on a thread of its own, never on the pool or the window's.
  std::thread(hash_in_order, weak_from_this(), std::move(files), std::move(stops)).detach();
  // Returned before hashing has finished; later failures show up in list(), not here.
  return ids;
}

// Works through one send_files() call in order. It holds only a weak pointer while it reads, so a
// long hash does not keep a closed connection's transfers alive.
void Transfers::hash_in_order(std::weak_ptr<Transfers> weak,
                              std::vector<std::pair<std::uint32_t, std::filesystem::path>> files,
                              std::vector<std::shared_ptr<std::atomic<bool>>> stops) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [id, path] = files[i];
    // Cancelled before its turn: finish_outgoing() has already set its status.
    if (stops[i]->load()) continue;
    struct stat before {};
    // Taken before hashing, so a change made during the hash also shows as a different time when
    // plan() checks at the end of sending.
    const bool stated = ::stat(path.c_str(), &before) == 0;
    // Runs without the lock, so other transfers go on during a long read.
    auto hashed = hash_file(path, *stops[i]);
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      auto found = self->outgoing_.find(id);
      // The file may have been cancelled during the hash; its result is then dropped and its final
      // state kept.
      if (found == self->outgoing_.end() || found->second.step != Step::hashing) continue;
      auto& outgoing = found->second;
      if (auto* file = std::get_if<HashedFile>(&hashed); file && stated) {
        outgoing.size = file->size;
        outgoing.sha256 = file->sha256;
        outgoing.modified_ns = modified_ns(before);
        // From here plan() may offer the file.
        outgoing.step = Step::ready;
      } else if (auto* error = std::get_if<std::string>(&hashed)) {
        logger().warn("File {}: cannot read \"{}\": {}", id, outgoing.name, *error);
        self->finish_outgoing(id, outgoing, State::failed, fmt::format(kCannotRead, *error));
      } else if (!stated) {
        self->finish_outgoing(id, outgoing, State::failed, fmt::format(kCannotRead, std::strerror(errno)));
      }
    }
    // Rung after the lock is released. It wakes move_files() to offer this file, or to pass over
    // it if it failed.
    self->bell_.ring();
  }
}

// The one way an outgoing file ends, whatever the outcome. The caller holds mutex_ and queues any
// message to the agent itself.
void Transfers::finish_outgoing(std::uint32_t, Outgoing& outgoing, State state, std::string message) {
  outgoing.step = Step::finished;
  outgoing.state = state;
  outgoing.message = std::move(message);
  // Makes a hash still running for this file stop at its next piece.
  outgoing.stop->store(true);
  if (outgoing.fd >= 0) ::close(outgoing.fd);
  // Marks the descriptor as closed, so it is not closed twice.
  outgoing.fd = -1;
}

// Decides one round of sending: new offers, then at most one chunk, end or cancel for the file at
// the head. Called with mutex_ held. It returns work when the caller should send and ask again at
// once, nothing when only a ring can change matters, and queue_full when it should retry shortly.
Transfers::Next Transfers::plan(std::vector<Bytes>& out) {
  if (ended_) return Next::ended;
  std::size_t open = 0;
  for (auto& [id, outgoing] : outgoing_) {
    // An offer stays open until its result arrives, so a file waiting for that result still takes
    // a place.
    if (outgoing.step == Step::offered || outgoing.step == Step::accepted || outgoing.step == Step::ending) ++open;
  }
  for (auto& [id, outgoing] : outgoing_) {
    // Files over the limit stay ready and are offered when an open one finishes.
    if (open >= kMostOpenOffers) break;
    if (outgoing.step != Step::ready) continue;
    out.push_back(protocol::build_file_offer({id, outgoing.size, outgoing.sha256, outgoing.name}));
    outgoing.step = Step::offered;
    outgoing.state = State::waiting_for_answer;
    outgoing.message = kWaitingForAnswer;
    logger().info("File {}: offering \"{}\" ({} bytes)", id, outgoing.name, outgoing.size);
    ++open;
  }
  // One file moves at a time, in the order offered: the first one still open.
  Outgoing* head = nullptr;
  std::uint32_t head_id = 0;
  for (auto& [id, outgoing] : outgoing_) {
    if (outgoing.step == Step::finished) continue;
    // A file not yet offered holds back those after it, which keeps the order.
    if (outgoing.step == Step::hashing || outgoing.step == Step::ready) break;
    if (!head) {
      head = &outgoing;
      head_id = id;
    } else if (outgoing.step == Step::accepted) {
      outgoing.state = State::offered;
      outgoing.message = kWaitingForTurn;
    }
  }
  // The head may still await its answer or its result; the next file does not overtake it. Offers
  // queued above must go out all the same, hence work.
  if (!head || head->step != Step::accepted) return out.empty() ? Next::nothing : Next::work;
  // Opened only when its turn comes, so waiting files hold no descriptors.
  if (head->fd < 0) {
    head->fd = ::open(head->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (head->fd < 0) {
      const std::string error = std::strerror(errno);
      // The agent has already accepted the file, so it must be told that no data will come.
      out.push_back(protocol::build_file_cancel({head_id, FileCode::read_error}));
      logger().warn("File {}: cancelled by this side: {}", head_id, protocol::describe(FileCode::read_error));
      finish_outgoing(head_id, *head, State::failed, fmt::format(kCannotRead, error));
      return Next::work;
    }
    // The clock starts here, so time spent waiting for a turn does not lower the reported rate.
    head->moving_since = Clock::now();
  }
  head->state = State::moving;
  head->message = kSending;
  // Checked before the limit, so a file of zero bytes goes straight to its end message without
  // needing a window.
  if (head->sent == head->size) {
    // Every byte went out: the end, unless the file changed since it was hashed.
    struct stat now {};
    if (::fstat(head->fd, &now) != 0 || static_cast<std::uint64_t>(now.st_size) != head->size ||
        modified_ns(now) != head->modified_ns) {
      out.push_back(protocol::build_file_cancel({head_id, FileCode::read_error}));
      logger().warn("File {}: cancelled by this side: {}", head_id, protocol::describe(FileCode::read_error));
      finish_outgoing(head_id, *head, State::failed, kChangedWhileSent);
      return Next::work;
    }
    out.push_back(protocol::build_file_end({head_id}));
    // No longer accepted, but not finished: it waits for the agent's result and still blocks the
    // next file.
    head->step = Step::ending;
    ::close(head->fd);
    head->fd = -1;
    return Next::work;
  }
  // The limit is a total position in the file, not an amount per grant. A later window message
  // raises it and rings the bell.
  if (head->sent >= head->limit) return out.empty() ? Next::nothing : Next::work;
  // Holds chunks back while much is already queued for the connection, so that other messages are
  // not stuck behind file data.
  if (state_.bytes_waiting_to_be_written() >= kMostWaitingBeforeChunk) {
    return out.empty() ? Next::queue_full : Next::work;
  }
  // The smallest of three bounds. With 10 bytes of the file left and 4 allowed by the window, the
  // chunk is 4 bytes, if the largest chunk permits. The checks above leave at least one byte in
  // both.
  const auto length = static_cast<std::size_t>(
      std::min<std::uint64_t>({protocol::kLargestFileChunk, head->size - head->sent, head->limit - head->sent}));
  // Room for the header is left in front, so the file is read straight into the message and not
  // copied again.
  Bytes chunk(protocol::kFileChunkHeaderSize + length);
  std::size_t got = 0;
  while (got < length) {
    // Reads at an explicit position, so a short read simply continues at sent + got.
    const auto read = ::pread(head->fd, chunk.data() + protocol::kFileChunkHeaderSize + got, length - got,
                              static_cast<off_t>(head->sent + got));
    if (read < 0 && errno == EINTR) continue;
    // Zero means the file ended before the size that was hashed, so it was cut short meanwhile.
    if (read <= 0) {
      const std::string error = read < 0 ? std::strerror(errno) : "the file became shorter";
      out.push_back(protocol::build_file_cancel({head_id, FileCode::read_error}));
      logger().warn("File {}: cancelled by this side: {}", head_id, protocol::describe(FileCode::read_error));
      finish_outgoing(head_id, *head, State::failed,
                      read < 0 ? fmt::format(kCannotRead, error) : std::string(kChangedWhileSent));
      return Next::work;
    }
    got += static_cast<std::size_t>(read);
  }
  // The header in place around the bytes read, as build_file_chunk lays it out.
  const auto header = protocol::build_file_chunk(head_id, head->sent, std::span(chunk).subspan(protocol::kFileChunkHeaderSize, 1));
  std::copy_n(header.begin(), protocol::kFileChunkHeaderSize, chunk.begin());
  // The next round continues from here, and the agent expects the next chunk at exactly this
  // offset.
  head->sent += length;
  out.push_back(std::move(chunk));
  return Next::work;
}

// The only task that sends chunks and offers. It holds a shared pointer by value, so the object
// lives until plan() reports the end.
asio::awaitable<void> Transfers::move_files(std::shared_ptr<Transfers> self) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    std::vector<Bytes> out;
    Next next;
    {
      // The lock covers planning only; a mutex must not be held across co_await, where the task
      // may resume on another thread.
      std::lock_guard lock(self->mutex_);
      next = self->plan(out);
    }
    if (next == Next::ended) co_return;
    // Sent before sleeping or planning again, so messages keep the order in which they were
    // planned.
    co_await self->send_all(out);
    if (next == Next::nothing) {
      // A ring between plan() and this wait is remembered by the bell, so the change it stands for
      // is not missed.
      co_await self->bell_.wait();
    } else if (next == Next::queue_full) {
      // Other messages go first; look again in a moment.
      pause.expires_after(std::chrono::milliseconds(1));
      co_await pause.async_wait(asio::use_awaitable);
    }
  }
}

asio::awaitable<bool> Transfers::send(const Bytes& message) {
  // Passed along with the message so that it goes out only while this connection is still the
  // current one.
  const std::function<bool()> admit = [this] { return state_.is_current(connection_); };
  auto outcome = co_await state_.seal_and_send_on_version(protocol::kDirectionalKeysVersion, message, admit);
  if (outcome.error) logger().debug("File transfer: a message was not sent: {}", *outcome.error);
  co_return outcome.sent;
}

asio::awaitable<void> Transfers::send_all(const std::vector<Bytes>& messages) {
  // The first message not sent ends the batch; those after it are not tried.
  for (const auto& message : messages) {
    if (!co_await send(message)) co_return;
  }
}

// ---- what the agent sends ------------------------------------------------------------------

asio::awaitable<void> Transfers::handle(std::span<const std::uint8_t> message) {
  auto parsed = protocol::parse_file_message(message);
  if (!parsed) {
    logger().warn("File transfer: dropped a malformed message of type 0x{:02x} ({} bytes)",
                  message.empty() ? 0 : message[0], message.size());
    co_return;
  }
  std::vector<Bytes> out;
  {
    std::lock_guard lock(mutex_);
    if (ended_) co_return;
    // The overload is picked by the type held in the parsed variant.
    std::visit([&](const auto& taken) { take(taken, out); }, *parsed);
  }
  // Rung for every parsed message, even an ignored one; a needless ring costs one empty round of
  // plan().
  bell_.ring();
  co_await send_all(out);
}

namespace {
void log_unknown(std::uint8_t type, std::uint32_t id) {
  logger().debug("File transfer: ignored a message of type 0x{:02x} for unknown transfer {}", type, id);
}
}  // namespace

void Transfers::take(const protocol::FileOffer& offer, std::vector<Bytes>& out) {
  // The id must be from the agent's range and new. The insert runs only for ids in that range and
  // remembers them for good, so an id cannot be used again after its transfer ends.
  if (!protocol::is_agent_transfer(offer.id) || !seen_agent_ids_.insert(offer.id).second) {
    logger().warn("File transfer: ignored an offer with id {}", offer.id);
    return;
  }
  Incoming incoming;
  // From here on only the cleaned name is kept, both for showing and for saving.
  incoming.safe_name = protocol::safe_file_name(offer.name);
  incoming.size = offer.size;
  incoming.sha256 = offer.sha256;
  incoming.message = kWaitingForYou;
  logger().info("File {}: offered \"{}\" ({} bytes)", offer.id, incoming.safe_name, offer.size);
  std::size_t open = 0;
  // The new offer is not in the map yet, so it is not counted against itself.
  for (const auto& [id, other] : incoming_) open += is_open(other.state) ? 1 : 0;
  std::optional<FileCode> refusal;
  // Size is tested first: an offer that is too large gets that reason even when too many are open.
  if (offer.size > largest_received_file()) {
    refusal = FileCode::too_large;
  } else if (open >= kMostOpenOffers) {
    refusal = FileCode::busy;
  }
  // A refused offer is still stored, so list() can show why it failed; its failed state keeps
  // answer_offer() from accepting it.
  if (refusal) {
    out.push_back(protocol::build_file_answer({offer.id, *refusal, 0}));
    logger().info("File {}: declined ({})", offer.id, protocol::describe(*refusal));
    incoming.state = State::failed;
    incoming.message = text_from_this_side(*refusal);
  }
  incoming_.emplace(offer.id, std::move(incoming));
}

void Transfers::take(const protocol::FileAnswer& answer, std::vector<Bytes>&) {
  auto found = outgoing_.find(answer.id);
  // An answer counts once, while the offer is pending; a repeated or late one is ignored.
  if (found == outgoing_.end() || found->second.step != Step::offered) {
    log_unknown(protocol::kFileAnswer, answer.id);
    return;
  }
  auto& outgoing = found->second;
  if (answer.accepted()) {
    logger().info("File {}: accepted", answer.id);
    outgoing.step = Step::accepted;
    // The first sending limit. Nothing is sent here: the ring after this call lets plan() start
    // the file when its turn comes.
    outgoing.limit = answer.limit;
    outgoing.state = State::offered;
    outgoing.message = kWaitingForTurn;
  } else {
    logger().info("File {}: declined ({})", answer.id, protocol::describe(answer.code));
    finish_outgoing(answer.id, outgoing, State::failed, text_from_other_side(answer.code));
  }
}

void Transfers::take(const protocol::FileWindow& window, std::vector<Bytes>&) {
  auto found = outgoing_.find(window.id);
  // A window that arrives after the last byte went out finds the step changed and has no effect.
  if (found == outgoing_.end() || found->second.step != Step::accepted) {
    log_unknown(protocol::kFileWindow, window.id);
    return;
  }
  // Limits only grow.
  if (window.limit > found->second.limit) found->second.limit = window.limit;
}

void Transfers::take(const protocol::FileResult& result, std::vector<Bytes>&) {
  auto found = outgoing_.find(result.id);
  // A result is taken only after this side has sent the end message.
  if (found == outgoing_.end() || found->second.step != Step::ending) {
    log_unknown(protocol::kFileResult, result.id);
    return;
  }
  auto& outgoing = found->second;
  if (result.code == FileCode::ok) {
    logger().info("File {}: delivered ({} bytes)", result.id, outgoing.size);
    finish_outgoing(result.id, outgoing, State::done, kDelivered);
  } else {
    logger().warn("File {}: failed: {}", result.id, protocol::describe(result.code));
    finish_outgoing(result.id, outgoing, State::failed, text_from_other_side(result.code));
  }
}

void Transfers::take(const protocol::FileCancel& cancel, std::vector<Bytes>&) {
  // The user's own cancel over there shows as cancelled, any other code as a failure.
  const auto state = cancel.code == FileCode::cancelled ? State::cancelled : State::failed;
  // Outgoing files are searched first, then received ones. Neither path replies, as the other side
  // has already ended the transfer.
  if (auto found = outgoing_.find(cancel.id); found != outgoing_.end() && found->second.step != Step::finished) {
    logger().warn("File {}: cancelled by the other side: {}", cancel.id, protocol::describe(cancel.code));
    finish_outgoing(cancel.id, found->second, state, text_from_other_side(cancel.code));
    return;
  }
  if (auto found = incoming_.find(cancel.id); found != incoming_.end() && is_open(found->second.state)) {
    logger().warn("File {}: cancelled by the other side: {}", cancel.id, protocol::describe(cancel.code));
    auto& incoming = found->second;
    incoming.file.reset();
    incoming.state = state;
    incoming.message = text_from_other_side(cancel.code);
    return;
  }
  log_unknown(protocol::kFileCancel, cancel.id);
}

// Ends a received file because of something found here. It always queues a cancel, so later chunks
// for this id find it closed and are ignored.
void Transfers::fail_incoming(std::uint32_t id, Incoming& incoming, FileCode code, std::vector<Bytes>& out) {
  out.push_back(protocol::build_file_cancel({id, code}));
  logger().warn("File {}: cancelled by this side: {}", id, protocol::describe(code));
  incoming.file.reset();  // removes what was written
  incoming.state = State::failed;
  incoming.message = text_from_this_side(code);
}

void Transfers::take(const protocol::FileChunk& chunk, std::vector<Bytes>& out) {
  auto found = incoming_.find(chunk.id);
  if (found == incoming_.end() || !is_open(found->second.state)) {
    log_unknown(protocol::kFileChunk, chunk.id);
    return;
  }
  auto& incoming = found->second;
  // Zero before acceptance, when there is no file object yet.
  const std::uint64_t written = incoming.file ? incoming.file->written() : 0;
  const std::uint64_t end = chunk.offset + chunk.data.size();
  // In this order: offset, size, limit. Nothing beyond the announced size is ever written.
  if (incoming.accepted && chunk.offset != written) return fail_incoming(chunk.id, incoming, FileCode::out_of_order, out);
  if (incoming.accepted && end > incoming.size) return fail_incoming(chunk.id, incoming, FileCode::size_mismatch, out);
  // Before acceptance nothing has been granted, so any chunk exceeds the window. An end equal to
  // granted is still allowed.
  if (!incoming.accepted || end > incoming.granted) {
    return fail_incoming(chunk.id, incoming, FileCode::window_exceeded, out);
  }
  if (auto failure = incoming.file->write(chunk.data)) return fail_incoming(chunk.id, incoming, *failure, out);
  const auto taken = incoming.file->written();
  // Grants are renewed in steps rather than for each chunk. If the count reaches exactly
  // kGrantEvery at the first renewal, the limit moves from kReceiveWindow to kGrantEvery +
  // kReceiveWindow.
  if (taken - incoming.granted_at >= kGrantEvery) {
    incoming.granted = taken + kReceiveWindow;
    incoming.granted_at = taken;
    out.push_back(protocol::build_file_window({chunk.id, taken, incoming.granted}));
  }
}

void Transfers::take(const protocol::FileEnd& end, std::vector<Bytes>& out) {
  auto found = incoming_.find(end.id);
  // Accepted and still open means the file object exists, so it can be used below without a check.
  if (found == incoming_.end() || !found->second.accepted || !is_open(found->second.state)) {
    log_unknown(protocol::kFileEnd, end.id);
    return;
  }
  auto& incoming = found->second;
  // Uses the size and hash from the offer; the end message brings only the id.
  auto finished = incoming.file->finish(incoming.size, incoming.sha256, incoming.safe_name);
  if (auto* path = std::get_if<std::filesystem::path>(&finished)) {
    out.push_back(protocol::build_file_result({end.id, FileCode::ok}));
    logger().info("File {}: saved as \"{}\" ({} bytes)", end.id, path->filename().string(), incoming.size);
    incoming.state = State::done;
    // Shows the name really used, which may carry a number when the first choice was taken.
    incoming.message = fmt::format(kSavedAs, path->filename().string());
    incoming.saved_as = path->string();
  } else {
    const auto code = std::get<FileCode>(finished);
    out.push_back(protocol::build_file_result({end.id, code}));
    logger().warn("File {}: failed: {}", end.id, protocol::describe(code));
    incoming.state = State::failed;
    incoming.message = text_from_this_side(code);
  }
  // Removes the temporary file after a failure; after a success it only frees the object, since
  // the saved file has its final name. list() then takes the progress from the state.
  incoming.file.reset();
}

// ---- the user's calls ----------------------------------------------------------------------

asio::awaitable<std::optional<std::string>> Transfers::answer_offer(std::uint32_t id, bool save,
                                                                    std::filesystem::path folder) {
  std::vector<Bytes> out;
  {
    std::lock_guard lock(mutex_);
    auto found = incoming_.find(id);
    if (found == incoming_.end()) co_return std::string("No such transfer");
    auto& incoming = found->second;
    // A second answer to the same offer ends here, as the first has changed the state.
    if (incoming.state != State::offered || incoming.accepted) {
      co_return std::string("This file is not waiting for an answer");
    }
    if (!save) {
      out.push_back(protocol::build_file_answer({id, FileCode::declined, 0}));
      logger().info("File {}: declined ({})", id, protocol::describe(FileCode::declined));
      incoming.state = State::cancelled;
      incoming.message = kDeclinedHere;
    } else {
      // The file is made before the agent hears yes, so a bad folder or a full disk becomes a
      // refusal, not a broken transfer.
      auto created = ReceivedFile::create(folder, id, incoming.size);
      if (auto* refused = std::get_if<ReceivedFile::Refused>(&created)) {
        out.push_back(protocol::build_file_answer({id, refused->code, 0}));
        logger().info("File {}: declined ({})", id, protocol::describe(refused->code));
        incoming.state = State::failed;
        incoming.message = refused->code == FileCode::disk_full
                               ? text_from_this_side(FileCode::disk_full)
                               : fmt::format(kFolderRefused, folder.string(), refused->reason);
      } else {
        incoming.file = std::move(std::get<std::unique_ptr<ReceivedFile>>(created));
        incoming.accepted = true;
        // Must equal the limit sent in the answer below, as chunks are checked against it.
        incoming.granted = kReceiveWindow;
        incoming.state = State::moving;
        incoming.message = kReceiving;
        incoming.moving_since = Clock::now();
        out.push_back(protocol::build_file_answer({id, FileCode::ok, kReceiveWindow}));
        logger().info("File {}: accepted", id);
      }
    }
  }
  // No ring is needed: move_files() deals only with outgoing files.
  co_await send_all(out);
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> Transfers::cancel(std::uint32_t id) {
  std::vector<Bytes> out;
  {
    std::lock_guard lock(mutex_);
    if (auto found = outgoing_.find(id); found != outgoing_.end()) {
      auto& outgoing = found->second;
      // Finished files stay in the map, so a late cancel gets this text rather than "No such
      // transfer".
      if (outgoing.step == Step::finished) co_return std::string("This transfer has ended");
      // Only what the agent has heard of needs telling.
      if (outgoing.step != Step::hashing && outgoing.step != Step::ready) {
        out.push_back(protocol::build_file_cancel({id, FileCode::cancelled}));
      }
      logger().warn("File {}: cancelled by this side: {}", id, protocol::describe(FileCode::cancelled));
      finish_outgoing(id, outgoing, State::cancelled, kCancelledHere);
    } else if (auto found = incoming_.find(id); found != incoming_.end()) {
      auto& incoming = found->second;
      // An offer not answered yet counts as open, so it can be cancelled too.
      if (!is_open(incoming.state)) co_return std::string("This transfer has ended");
      out.push_back(protocol::build_file_cancel({id, FileCode::cancelled}));
      logger().warn("File {}: cancelled by this side: {}", id, protocol::describe(FileCode::cancelled));
      // Destroying the unfinished file deletes what was written.
      incoming.file.reset();
      incoming.state = State::cancelled;
      incoming.message = kCancelledHere;
    } else {
      co_return std::string("No such transfer");
    }
  }
  // The cancelled file may have been at the head, so the next one can now move.
  bell_.ring();
  co_await send_all(out);
  co_return std::nullopt;
}

// A snapshot in one lock, outgoing files first, then received ones, with ended transfers included.
std::vector<TransferStatus> Transfers::list() const {
  std::lock_guard lock(mutex_);
  std::vector<TransferStatus> statuses;
  for (const auto& [id, outgoing] : outgoing_) {
    TransferStatus status{id, Direction::sending, outgoing.name, outgoing.size, outgoing.sent,
                          outgoing.state, outgoing.message, {}, {}, {}};
    if (outgoing.state == State::moving) measure(outgoing.moving_since, outgoing.sent, outgoing.size, status);
    statuses.push_back(std::move(status));
  }
  for (const auto& [id, incoming] : incoming_) {
    // A saved file has no object left, so its full size stands for the progress; one that failed
    // or was never accepted shows 0.
    const std::uint64_t done = incoming.file ? incoming.file->written()
                               : incoming.state == State::done ? incoming.size : 0;
    TransferStatus status{id, Direction::receiving, incoming.safe_name, incoming.size, done,
                          incoming.state, incoming.message, {}, {}, incoming.saved_as};
    // Rate and time left are given only while bytes move; otherwise they stay empty.
    if (incoming.state == State::moving) measure(incoming.moving_since, done, incoming.size, status);
    statuses.push_back(std::move(status));
  }
  return statuses;
}

// Fails all that is still open and tells the agent nothing, as the connection is gone. A second
// call does nothing.
void Transfers::connection_ended() {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    // Set under the lock, so send_files(), handle() and plan() all see it from their next turn.
    ended_ = true;
    for (auto& [id, outgoing] : outgoing_) {
      if (outgoing.step == Step::finished) continue;
      logger().warn("File {}: failed: {}", id, kConnectionLost);
      // Also closes the open descriptor and stops a hash in progress.
      finish_outgoing(id, outgoing, State::failed, kConnectionLost);
    }
    for (auto& [id, incoming] : incoming_) {
      if (!is_open(incoming.state)) continue;
      logger().warn("File {}: failed: {}", id, kConnectionLost);
      incoming.file.reset();  // nothing of it stays behind
      incoming.state = State::failed;
      incoming.message = kConnectionLost;
    }
  }
  // Wakes move_files() if it sleeps; it sees the end, returns and lets go of its shared pointer.
  bell_.ring();
}

}  // namespace kelvane_viewer_lib::transfer
