/*
 * Runs the agent's end of one encrypted session. A single coroutine reads the link and hands each
 * binary message down a fixed chain: key message, decryption, version offer, file transfer,
 * key-frame request, behaviour; a step that consumes the message ends the chain. The steps share
 * the crypto state, which changes when the viewer's key arrives and again when its version offer
 * is answered. The session must be owned by a shared_ptr before start(), which hands out
 * references to itself.
 */
#include "agent/agent_session.h"

#include "log/log.h"
#include "protocol/file_transfer.h"
#include "protocol/key_frame_request.h"
#include "protocol/messages.h"
#include "protocol/protocol_hello.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace kelvane_demo::agent {

namespace asio = boost::asio;

namespace {
spdlog::logger& logger() {
  static auto& instance = kelvane_viewer_lib::log::target("kelvane_demo::agent::agent_session");
  return instance;
}
}  // namespace

AgentSession::AgentSession(std::string session_id, std::shared_ptr<net::WsLink> link,
                           Recorder& recorder, int protocol_version, files::FileTransferSetup files)
    : id_(std::move(session_id)),
      link_(std::move(link)),
      recorder_(recorder),
      supported_version_(protocol_version),
      file_setup_(std::move(files)) {}

void AgentSession::start(bool send_key_at_once, const BehaviourFactory& make_behaviour) {
  // The session owns the behaviour, so the behaviour gets only a weak pointer back; a strong one
  // would keep both alive for good. It is made before reading starts, so it cannot miss
  // on_keyed(). An empty factory leaves it null, hence the checks elsewhere.
  if (make_behaviour) behaviour_ = make_behaviour(weak_from_this());
  recorder_.add(id_, {{"type", "connected"}});
  if (send_key_at_once) send_key();
  // The captured pointer keeps the session alive until the link ends, even if its owner has let go
  // of it. The clean-up after the loop therefore runs with all members still valid.
  asio::co_spawn(
      link_->executor(),
      [self = shared_from_this()]() -> asio::awaitable<void> {
        while (auto message = co_await self->link_->receive()) {
          if (!message->text) self->handle(message->data);
        }
        logger().info("Session {} closed ({})", self->id_, self->link_->end_reason());
        self->recorder_.add(self->id_, {{"type", "closed"},
                                        {"by", self->closed_by_agent_ ? "agent" : "peer"},
                                        {"reason", self->link_->end_reason()}});
        if (self->behaviour_) self->behaviour_->on_closed();
        if (self->files_) self->files_->close();
      },
      asio::detached);
}

void AgentSession::handle(const net::Bytes& message) {
  if (kelvane_viewer_lib::protocol::is_key_exchange(message)) {
    // The key is everything after the type byte. Its length is recorded before the derivation, so
    // a key that fails still shows in the log.
    std::span<const std::uint8_t> key(message.data() + 1, message.size() - 1);
    recorder_.add(id_, {{"type", "viewer_key"}, {"len", key.size()}});
    const bool derived = crypto_.derive_shared_key(key);
    recorder_.add(id_, {{"type", derived ? "key_derived" : "key_failed"}});
    if (derived && behaviour_) behaviour_->on_keyed();
    return;
  }
  auto plaintext = crypto_.decrypt(message);
  // A message that does not open is recorded as it came and goes no further.
  if (!plaintext) {
    recorder_.add_undecryptable(id_, message);
    return;
  }
  // Tried before the plaintext is logged, so a consumed offer appears only as its own event. A
  // key-frame request comes after that step and appears both as plaintext and as an event.
  if (answer_version_offer(*plaintext)) return;
  // File messages are logged as file events, not byte for byte: a chunk is 64 KiB.
  if (files_ && files_->handle(*plaintext)) return;
  recorder_.add_plaintext(id_, *plaintext);
  if (answer_key_frame_request(*plaintext)) return;
  if (behaviour_ && !plaintext->empty()) behaviour_->on_message(*plaintext);
}

bool AgentSession::answer_version_offer(std::span<const std::uint8_t> plaintext) {
  namespace protocol = kelvane_viewer_lib::protocol;
  // Returning false sends the offer on to the log and the behaviour like any other message.
  if (supported_version_ < protocol::kDirectionalKeysVersion) return false;
  const auto offer = protocol::parse_protocol_hello(plaintext);
  if (!offer) return false;
  recorder_.add(id_, {{"type", "version_offer"}, {"version", offer->version}});
  // Once the keys have switched the version is no longer 1, so a repeated offer is recorded and
  // consumed but not answered, and the switch happens only once.
  if (offer->version < protocol::kDirectionalKeysVersion || crypto_.protocol_version() != 1) {
    return true;
  }
  // The features both ends take part in; an agent without file transfer answers the three bytes
  // of an agent that does not know the features byte.
  const bool files = file_setup_.enabled && file_setup_.controls != nullptr &&
                     (protocol::protocol_hello_features(plaintext) & protocol::kFeatureFileTransfer) != 0;
  const std::uint8_t features = files ? protocol::kFeatureFileTransfer : 0;
  // With file transfer enabled here but not offered by the viewer, the answer still carries a
  // features byte, with the value 0. With it disabled here, the byte is left out.
  const auto answer = file_setup_.enabled
                          ? protocol::build_protocol_hello_with_features(protocol::kDirectionalKeysVersion, features)
                          : protocol::build_protocol_hello({protocol::kDirectionalKeysVersion, 0});
  // The answer is the last envelope under the shared key; every later one, either way, is
  // sealed with its direction's own key.
  if (!send_sealed(answer)) return true;
  // The answer was already sealed inside send_sealed(), so switching now is right even if it still
  // waits in the link's queue. If it could not be sent, this line is not reached and the session
  // stays on the shared key.
  crypto_.use_directional_keys();
  recorder_.add(id_, {{"type", "version_answered"},
                      {"version", protocol::kDirectionalKeysVersion},
                      {"features", features}});
  logger().info("Session {}: protocol version {}, a key per direction{}", id_,
                protocol::kDirectionalKeysVersion, files ? ", file transfer" : "");
  if (files) {
    // Created only after the switch, so whatever it sends is sealed with the direction's key.
    // Until then files_ is null and file messages are logged as ordinary plaintext.
    files_ = std::make_shared<files::FileTransfers>(weak_from_this(), id_, recorder_, file_setup_);
    files_->start();
  }
  return true;
}

bool AgentSession::answer_key_frame_request(std::span<const std::uint8_t> plaintext) {
  namespace protocol = kelvane_viewer_lib::protocol;
  // Under version 1 the type is unknown here, as it is to agents in the field.
  if (crypto_.protocol_version() < protocol::kDirectionalKeysVersion) return false;
  const auto reason = protocol::parse_key_frame_request(plaintext);
  if (!reason) return false;
  // False both without a behaviour and when the behaviour declines; the request is consumed either
  // way.
  const bool answered = behaviour_ && behaviour_->request_key_frame();
  recorder_.add(id_, {{"type", "key_frame_request"}, {"reason", *reason}, {"answered", answered}});
  logger().info("Session {}: the viewer asks for a key frame (reason {}){}", id_, *reason,
                answered ? "" : "; this agent sends no video");
  return true;
}

bool AgentSession::send_sealed(std::span<const std::uint8_t> plaintext) {
  // Checked first, so nothing is sealed for a link that has already gone.
  if (!link_->is_open()) return false;
  auto envelope = crypto_.encrypt(plaintext);
  if (!envelope) return false;
  link_->post(net::WsMessage{std::move(*envelope), false});
  return true;
}

// Bypasses sealing. The key message needs this, since it has to be readable before a shared key
// exists.
void AgentSession::send_raw(net::Bytes bytes) { link_->post(net::WsMessage{std::move(bytes), false}); }

void AgentSession::send_key(std::optional<std::vector<std::uint8_t>> key) {
  // Only a missing key stands for the agent's own; an empty vector counts as given and goes out as
  // a key message without key bytes.
  const std::vector<std::uint8_t> bytes = key ? *key : public_key();
  recorder_.add(id_, {{"type", "key_sent"}, {"len", bytes.size()}});
  send_raw(kelvane_viewer_lib::protocol::build_key_exchange(bytes));
}

std::vector<std::uint8_t> AgentSession::public_key() const {
  const auto& key = crypto_.public_key();
  return {key.begin(), key.end()};
}

void AgentSession::close(net::CloseMode mode) {
  // Set before closing, because the read coroutine uses it to record who ended the session.
  closed_by_agent_ = true;
  link_->close(mode);
}

}  // namespace kelvane_demo::agent
