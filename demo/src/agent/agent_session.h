#pragma once

#include "agent/behaviour.h"
#include "agent/files/file_transfers.h"
#include "agent/recorder.h"
#include "crypto/e2e_crypto.h"
#include "net/ws_link.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvane_demo::agent {

// The agent's end of one session: its own key message, the key agreement with the viewer's key,
// opening what the viewer sends and sealing what the agent sends (its own counter from 0).
class AgentSession final : public SessionOutput,
                           public std::enable_shared_from_this<AgentSession> {
 public:
  // `protocol_version` 2 answers the viewer's version offer and moves to a key per direction;
  // 1 leaves the offer unanswered, as an agent that does not know it.
  // `files` says whether it takes part in file transfer (when the viewer does too) and how.
  AgentSession(std::string session_id, std::shared_ptr<net::WsLink> link, Recorder& recorder,
               int protocol_version = 2, files::FileTransferSetup files = {.enabled = false});

  // Sends the key message when `send_key_at_once`, then reads until the connection ends.
  void start(bool send_key_at_once, const BehaviourFactory& make_behaviour);

  const std::string& id() const { return id_; }
  bool keyed() const { return crypto_.has_shared_key(); }
  // The code the viewer must show too, once keyed.
  std::optional<std::string> verification_code() const override { return crypto_.verification_code(); }
  // 0 before keying, then 1, or 2 once the viewer's offer was answered.
  int protocol_version() const override { return crypto_.protocol_version(); }
  bool is_open() const { return link_->is_open(); }

  bool send_sealed(std::span<const std::uint8_t> plaintext) override;
  std::size_t queued_bytes() const override { return link_->queued_bytes(); }
  boost::asio::awaitable<void> wait_until_queued_at_most(std::size_t bytes) override {
    return link_->wait_until_queued_at_most(bytes);
  }
  boost::asio::any_io_executor executor() const override { return link_->executor(); }

  // Queues bytes exactly as given.
  void send_raw(net::Bytes bytes);
  // A bare key message: 0x06 and `key` (the agent's own public key when nothing is given).
  void send_key(std::optional<std::vector<std::uint8_t>> key = std::nullopt);
  std::vector<std::uint8_t> public_key() const;
  void close(net::CloseMode mode);
  // False when the session's behaviour sends no video.
  bool change_video_size(unsigned width, unsigned height) {
    return behaviour_ && behaviour_->change_video_size(width, height);
  }
  bool set_still(bool still) { return behaviour_ && behaviour_->set_still(still); }
  bool set_silent(bool silent) { return behaviour_ && behaviour_->set_silent(silent); }
  bool set_key_interval(std::optional<unsigned> frames) {
    return behaviour_ && behaviour_->set_key_interval(frames);
  }
  bool drop_video(unsigned count) { return behaviour_ && behaviour_->drop_video(count); }
  // File transfer on this session; null unless both ends said they take part.
  std::shared_ptr<files::FileTransfers> file_transfers() const { return files_; }
  std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> audio_sent() const {
    if (!behaviour_) return std::nullopt;
    return behaviour_->audio_sent();
  }

 private:
  void handle(const net::Bytes& message);
  // The viewer's version offer: answered (under the shared key, at the own next counter) and then
  // both directions switch. True when the message was the offer and is consumed.
  bool answer_version_offer(std::span<const std::uint8_t> plaintext);
  // The viewer's key-frame request, opened under its version-2 key: logged, recorded and passed
  // to the behaviour. True when the message was one and is consumed.
  bool answer_key_frame_request(std::span<const std::uint8_t> plaintext);

  std::string id_;
  std::shared_ptr<net::WsLink> link_;
  Recorder& recorder_;
  int supported_version_;
  files::FileTransferSetup file_setup_;
  std::shared_ptr<files::FileTransfers> files_;
  kelvane_viewer_lib::crypto::E2ECrypto crypto_{kelvane_viewer_lib::crypto::E2ECrypto::Role::agent};
  std::unique_ptr<SessionBehaviour> behaviour_;
  bool closed_by_agent_ = false;
};

}  // namespace kelvane_demo::agent
