#pragma once

#include "agent/behaviour.h"
#include "agent/files/file_receiver.h"
#include "agent/files/file_sender.h"
#include "agent/recorder.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace kelvane_demo::agent::files {

// What every session of the agent needs to take part in file transfer.
struct FileTransferSetup {
  bool enabled = true;  // says so in its version answer; off: a version-2 agent without it
  std::optional<std::filesystem::path> folder;  // where received files go; none: offers declined
  const FileControls* controls = nullptr;       // the test control's faults, shared by all sessions
  boost::asio::any_io_executor hashing;         // where the agent's own files are hashed
};

// File transfer on one session once both ends said they take part: routes the viewer's file
// messages to the receiving or the sending side, sends what they answer, and pumps the agent's
// own chunks onto the connection only while little else waits there, so video, sound and the
// cursor go first. Network thread only.
class FileTransfers final : public TransferOutput, public std::enable_shared_from_this<FileTransfers> {
 public:
  // Adds a chunk only while less than this waits to be written on the connection.
  static constexpr std::size_t kQueueBudget = 256 * 1024;

  FileTransfers(std::weak_ptr<SessionOutput> output, std::string session_id, Recorder& recorder,
                const FileTransferSetup& setup);

  void start();
  // True when `plaintext` was a file message (used, or dropped as malformed).
  bool handle(std::span<const std::uint8_t> plaintext);
  // Offers a file once it is hashed (on the hashing executor): its id.
  std::uint32_t send_file(std::string name, FileSource source, SendFaults faults);
  // This side cancels one of the agent's own transfers or one it receives; false when unknown.
  bool cancel(std::uint32_t id);
  // The shared controls changed: held-back windows and chunks go out now.
  void controls_changed();
  // The connection ended: partial files are deleted, nothing more is sent.
  void close();
  // {"incoming": [...], "outgoing": [...], "ignored": n}
  nlohmann::json describe() const;

 private:
  void send(std::vector<std::uint8_t> message) override;
  void report(nlohmann::json event) override;
  void wake() { wake_.cancel(); }
  static boost::asio::awaitable<void> pump(std::shared_ptr<FileTransfers> self);

  std::weak_ptr<SessionOutput> output_;
  std::string session_id_;
  Recorder& recorder_;
  boost::asio::any_io_executor hashing_;
  FileReceiver receiver_;
  FileSender sender_;
  boost::asio::steady_timer wake_;
  bool closed_ = false;
};

}  // namespace kelvane_demo::agent::files
