/*
 * Turns file transfer commands into checked calls on the session's Transfers object and wraps each
 * result as an Outcome. Ids and sizes arrive as doubles and paths as JSON, so they are validated
 * before anything acts on them. Sending, answering and cancelling reach the object through
 * current_transfers, which refuses one left by an earlier connection; listing reads the slot
 * directly, so ended transfers stay visible. The size limit alone needs no session.
 */
#include "commands/transfer.h"

#include "commands/recording.h"
#include "transfer/transfer_texts.h"
#include "transfer/transfers.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvane_viewer_lib::commands::file_transfer {

namespace asio = boost::asio;
namespace files = kelvane_viewer_lib::transfer;

namespace {

constexpr const char* kNotConnected = "Not connected";
constexpr const char* kNoSuchTransfer = "No such transfer";

// The current connection's transfers, when both ends take part on it.
asio::awaitable<std::shared_ptr<files::Transfers>> current_transfers(session::SessionState& state) {
  auto owned = co_await state.transfers();
  // The slot can still hold an ended connection's transfers, so its owner is compared with the
  // current connection; a mismatch counts as having none.
  if (!owned.transfers || owned.owner != state.current_connection()) co_return nullptr;
  // The cast is unchecked: whatever is stored in the session's slot must really be a
  // files::Transfers.
  co_return std::static_pointer_cast<files::Transfers>(owned.transfers);
}

// Why the file cannot be sent, or nothing.
std::optional<std::string> unreadable(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file passes.
  if (::stat(path.c_str(), &info) != 0) return std::strerror(errno);
  // This test comes before open because opening a FIFO for reading would block until a writer
  // appears.
  if (!S_ISREG(info.st_mode)) return "not a file";
  // Opening the file is the real permission test; the descriptor is closed at once, so a later
  // read can still fail if the file changes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return std::nullopt;
}

// Takes only whole numbers from 1 to 4294967295: 7.0 gives 7, while 0, 2.5, NaN and 4294967296
// give nothing. The range test must precede the cast, since converting an out-of-range double to
// an integer is undefined behaviour.
std::optional<std::uint32_t> transfer_id(double id) {
  if (!std::isfinite(id) || id < 1 || id > 0xFFFF'FFFF || std::floor(id) != id) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

}  // namespace

asio::awaitable<Outcome> send_files(session::SessionState state, nlohmann::json paths) {
  std::vector<std::filesystem::path> files_to_send;
  for (const auto& path : paths) {
    // One entry that is not a string refuses the whole request before the session is consulted.
    if (!path.is_string()) co_return Outcome::failure("Each path must be a text");
    files_to_send.emplace_back(path.get<std::string>());
  }
  if (!co_await state.connection_figures()) co_return Outcome::failure(kNotConnected);
  auto transfers = co_await current_transfers(state);
  if (!transfers) {
    // Without a settled version it is too early to say whether the agent takes part, so the answer
    // is the same as with no connection.
    if (!co_await state.protocol_version()) co_return Outcome::failure(kNotConnected);
    co_return Outcome::failure(files::kCannotReceiveFiles);
  }
  // Every path is checked before the first offer, so a bad third file also stops the two before
  // it.
  for (const auto& path : files_to_send) {
    if (auto why = unreadable(path)) {
      co_return Outcome::failure(fmt::format("Cannot send {}: {}", path.string(), *why));
    }
  }
  auto offered = transfers->send_files(files_to_send);
  // The variant holds either an error text or the new ids.
  if (auto* error = std::get_if<std::string>(&offered)) co_return Outcome::failure(*error);
  co_return Outcome::success(std::get<std::vector<std::uint32_t>>(offered));
}

asio::awaitable<Outcome> get_transfers(session::SessionState state) {
  auto list = nlohmann::ordered_json::array();
  auto owned = co_await state.transfers();
  if (!owned.transfers) co_return Outcome::success(std::move(list));
  for (const auto& status : std::static_pointer_cast<files::Transfers>(owned.transfers)->list()) {
    // The optional fields start as null so that each entry has the same keys in the same order;
    // the lines below overwrite those that have a value.
    nlohmann::ordered_json entry{{"id", status.id},
                                 {"direction", files::name_of(status.direction)},
                                 {"name", status.name},
                                 {"size", status.size},
                                 {"done", status.done},
                                 {"state", files::name_of(status.state)},
                                 {"message", status.message},
                                 {"bytes_per_second", nullptr},
                                 {"seconds_left", nullptr},
                                 {"saved_as", nullptr}};
    if (status.bytes_per_second) entry["bytes_per_second"] = *status.bytes_per_second;
    if (status.seconds_left) entry["seconds_left"] = *status.seconds_left;
    if (status.saved_as) entry["saved_as"] = *status.saved_as;
    list.push_back(std::move(entry));
  }
  co_return Outcome::success(std::move(list));
}

asio::awaitable<Outcome> answer_file_offer(session::SessionState state, double id, bool save,
                                           std::string folder) {
  const auto transfer = transfer_id(id);
  if (!transfer) co_return Outcome::failure(kNoSuchTransfer);
  auto transfers = co_await current_transfers(state);
  if (!transfers) co_return Outcome::failure(kNoSuchTransfer);
  // A returned text is the reason for refusal and goes to the caller unchanged; an empty optional
  // means success.
  if (auto error = co_await transfers->answer_offer(*transfer, save, recording::recordings_folder(folder))) {
    co_return Outcome::failure(*error);
  }
  co_return Outcome::success();
}

asio::awaitable<Outcome> cancel_transfer(session::SessionState state, double id) {
  const auto transfer = transfer_id(id);
  if (!transfer) co_return Outcome::failure(kNoSuchTransfer);
  auto transfers = co_await current_transfers(state);
  if (!transfers) co_return Outcome::failure(kNoSuchTransfer);
  if (auto error = co_await transfers->cancel(*transfer)) co_return Outcome::failure(*error);
  co_return Outcome::success();
}

asio::awaitable<Outcome> set_file_size_limit(double bytes) {
  // The upper bound lies just below 2^63 (about 9.223e18), so the cast below is exact and the
  // value would fit a signed 64-bit integer too.
  if (!std::isfinite(bytes) || bytes < 1 || bytes > 9.2e18 || std::floor(bytes) != bytes) {
    co_return Outcome::failure("The largest file must be a whole number of bytes from 1");
  }
  files::set_largest_received_file(static_cast<std::uint64_t>(bytes));
  co_return Outcome::success();
}

}  // namespace kelvane_viewer_lib::commands::file_transfer
