#pragma once

#include "protocol/file_transfer.h"
#include "session/session_state.h"
#include "transfer/bell.h"
#include "transfer/received_file.h"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kelvane_viewer_lib::transfer {

enum class Direction { sending, receiving };
// offered: being prepared, or accepted and waiting for the file before it (sending), or waiting
// for the user's answer (receiving); waiting_for_answer: the offer is with the other machine.
enum class State { offered, waiting_for_answer, moving, done, failed, cancelled };

const char* name_of(Direction direction);
const char* name_of(State state);

struct TransferStatus {
  std::uint32_t id = 0;
  Direction direction = Direction::sending;
  std::string name;  // the file's own name (sending), the safe offered name (receiving)
  std::uint64_t size = 0;
  std::uint64_t done = 0;  // bytes sent or written
  State state = State::offered;
  std::string message;
  std::optional<double> bytes_per_second;  // while moving, once measurable
  std::optional<double> seconds_left;
  std::optional<std::string> saved_as;  // a received file's path once saved
};

// Received offers larger than this are declined without asking (code 2).
inline constexpr std::uint64_t kDefaultLargestReceivedFile = std::uint64_t{4} << 30;
void set_largest_received_file(std::uint64_t bytes);
std::uint64_t largest_received_file();

// Our choices within the rules of the protocol note.
inline constexpr std::size_t kMostOpenOffers = 32;
inline constexpr std::uint64_t kReceiveWindow = 4 * 1024 * 1024;
inline constexpr std::uint64_t kGrantEvery = 1024 * 1024;
// A chunk is added to the connection only while less than this waits to be written there.
inline constexpr std::size_t kMostWaitingBeforeChunk = 256 * 1024;

// The files of one connection on which both ends take part, both ways. One task moves the
// viewer's files, one at a time in the order offered, within the agent's window and only while
// the connection has little else to write; files are hashed first on a thread of their own and
// read in chunks. Offers from the agent wait for the user's answer. Everything ends with the
// connection.
class Transfers final : public session::ConnectionTransfers,
                        public std::enable_shared_from_this<Transfers> {
 public:
  static std::shared_ptr<Transfers> start(session::SessionState state,
                                          session::ConnectionId connection);

  // Offers the files, in order. Their ids, or why none was offered.
  std::variant<std::vector<std::uint32_t>, std::string> send_files(
      const std::vector<std::filesystem::path>& paths);
  // The user's answer to an agent's offer: saved into `folder`, or declined. An error text when
  // there is no such offer waiting.
  boost::asio::awaitable<std::optional<std::string>> answer_offer(std::uint32_t id, bool save,
                                                                  std::filesystem::path folder);
  // Stops a transfer either way; an error text when there is none open with this id.
  boost::asio::awaitable<std::optional<std::string>> cancel(std::uint32_t id);
  std::vector<TransferStatus> list() const;

  // A file message (0x30 to 0x36) of this connection, from the stream reader.
  boost::asio::awaitable<void> handle(std::span<const std::uint8_t> message);

  void connection_ended() override;

  Transfers(session::SessionState state, session::ConnectionId connection);

 private:
  using Clock = std::chrono::steady_clock;
  using Bytes = std::vector<std::uint8_t>;

  enum class Step { hashing, ready, offered, accepted, ending, finished };
  struct Outgoing {
    std::filesystem::path path;
    std::string name;
    std::uint64_t size = 0;
    protocol::Sha256 sha256{};
    Step step = Step::hashing;
    State state = State::offered;
    std::string message;
    std::uint64_t sent = 0;
    std::uint64_t limit = 0;
    int fd = -1;
    std::int64_t modified_ns = 0;  // when hashed
    std::optional<Clock::time_point> moving_since;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  };
  struct Incoming {
    std::string safe_name;
    std::uint64_t size = 0;
    protocol::Sha256 sha256{};
    State state = State::offered;
    std::string message;
    bool accepted = false;
    std::uint64_t granted = 0;
    std::uint64_t granted_at = 0;  // bytes written when the last window went out
    std::unique_ptr<ReceivedFile> file;
    std::optional<Clock::time_point> moving_since;
    std::optional<std::string> saved_as;
  };

  static boost::asio::awaitable<void> move_files(std::shared_ptr<Transfers> self);
  static void hash_in_order(std::weak_ptr<Transfers> weak,
                            std::vector<std::pair<std::uint32_t, std::filesystem::path>> files,
                            std::vector<std::shared_ptr<std::atomic<bool>>> stops);
  // Sealed under version 2, only while this connection is the current one.
  boost::asio::awaitable<bool> send(const Bytes& message);
  boost::asio::awaitable<void> send_all(const std::vector<Bytes>& messages);

  // Under the lock; each returns the messages to send after it.
  void take(const protocol::FileOffer& offer, std::vector<Bytes>& out);
  void take(const protocol::FileAnswer& answer, std::vector<Bytes>& out);
  void take(const protocol::FileChunk& chunk, std::vector<Bytes>& out);
  void take(const protocol::FileWindow& window, std::vector<Bytes>& out);
  void take(const protocol::FileEnd& end, std::vector<Bytes>& out);
  void take(const protocol::FileCancel& cancel, std::vector<Bytes>& out);
  void take(const protocol::FileResult& result, std::vector<Bytes>& out);
  void fail_incoming(std::uint32_t id, Incoming& incoming, protocol::FileCode code, std::vector<Bytes>& out);
  void finish_outgoing(std::uint32_t id, Outgoing& outgoing, State state, std::string message);
  // What the moving task does next, under the lock: offers to make, a chunk, an end or a cancel.
  enum class Next { nothing, work, queue_full, ended };
  Next plan(std::vector<Bytes>& out);

  session::SessionState state_;
  const session::ConnectionId connection_;
  Bell bell_;
  mutable std::mutex mutex_;  // never held across a suspension
  bool ended_ = false;
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, Outgoing> outgoing_;
  std::map<std::uint32_t, Incoming> incoming_;
  std::set<std::uint32_t> seen_agent_ids_;
};

}  // namespace kelvane_viewer_lib::transfer
