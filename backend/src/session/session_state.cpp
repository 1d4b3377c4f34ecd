#include "session/session_state.h"

#include "crypto/e2e_crypto.h"
#include "session/async_mutex.h"
#include "session/frame_queue.h"
#include "session/spare_frames.h"

#include <fmt/format.h>

namespace kelvane_viewer_lib::session {

namespace asio = boost::asio;

namespace {

constexpr const char* kNotConnected = "Not connected";
constexpr const char* kSendFailed = "Send failed: {}";

// One lock around one value; an empty pointer or optional is an empty slot.
template <typename T>
struct Slot {
  AsyncMutex mutex;
  T value{};
};

}  // namespace

struct SessionState::Slots {
  Slot<std::shared_ptr<StreamSender>> sender;
  Slot<std::shared_ptr<FrameQueueReceiver>> frame_rx;
  Slot<std::shared_ptr<FrameQueueSender>> frame_tx;
  Slot<std::unique_ptr<crypto::E2ECrypto>> crypto;
  Slot<std::optional<std::string>> clipboard_text;
  Slot<std::optional<RemoteStats>> system_stats;
  Slot<std::shared_ptr<ConnectionFigures>> connection_figures;
};

SessionState::SessionState() : slots_(std::make_shared<Slots>()) {}

asio::awaitable<void> SessionState::set_sender(std::shared_ptr<StreamSender> sender) {
  auto lock = co_await slots_->sender.mutex.lock();
  // An earlier half is dropped as it is: no close frame goes out through it.
  slots_->sender.value = std::move(sender);
}

asio::awaitable<void> SessionState::clear_sender() {
  auto lock = co_await slots_->sender.mutex.lock();
  slots_->sender.value.reset();
}

asio::awaitable<void> SessionState::clear_sender_if(const StreamSender* own) {
  auto lock = co_await slots_->sender.mutex.lock();
  if (slots_->sender.value.get() == own) slots_->sender.value.reset();
}

asio::awaitable<std::optional<std::string>> SessionState::send_binary(
    std::span<const std::uint8_t> bytes) {
  auto lock = co_await slots_->sender.mutex.lock();
  if (!slots_->sender.value) co_return kNotConnected;
  // The lock stays held until the write is done, so messages leave in lock order.
  if (auto failure = co_await slots_->sender.value->send_binary(bytes)) {
    co_return fmt::format(kSendFailed, *failure);
  }
  co_return std::nullopt;
}

asio::awaitable<std::array<std::uint8_t, 32>> SessionState::init_crypto() {
  auto cipher = std::make_unique<crypto::E2ECrypto>();
  const auto public_key = cipher->public_key();
  auto lock = co_await slots_->crypto.mutex.lock();
  slots_->crypto.value = std::move(cipher);
  co_return public_key;
}

asio::awaitable<KeyExchange> SessionState::derive_shared_key(
    std::span<const std::uint8_t> peer_key) {
  auto lock = co_await slots_->crypto.mutex.lock();
  auto& cipher = slots_->crypto.value;
  if (!cipher) co_return KeyExchange::no_cipher;
  co_return cipher->derive_shared_key(peer_key) ? KeyExchange::completed : KeyExchange::failed;
}

asio::awaitable<std::optional<Bytes>> SessionState::decrypt_frame(
    std::span<const std::uint8_t> envelope) {
  auto lock = co_await slots_->crypto.mutex.lock();
  auto& cipher = slots_->crypto.value;
  if (!cipher || !cipher->has_shared_key()) co_return std::nullopt;
  // Opened into the storage of a message already fetched, when there is one.
  Bytes plaintext = spare_frames::take();
  if (!cipher->decrypt_into(envelope, plaintext)) {
    spare_frames::give(std::move(plaintext));
    co_return std::nullopt;
  }
  co_return plaintext;
}

asio::awaitable<std::optional<Bytes>> SessionState::encrypt_input(
    std::span<const std::uint8_t> plaintext) {
  auto lock = co_await slots_->crypto.mutex.lock();
  auto& cipher = slots_->crypto.value;
  if (!cipher || !cipher->has_shared_key()) co_return std::nullopt;
  co_return cipher->encrypt(plaintext);
}

// The sending end goes first: a next_frame() waiting on the old queue holds `frame_rx` and only
// lets go of it once that queue is closed.
asio::awaitable<void> SessionState::set_frame_channel(FrameChannel channel) {
  {
    auto lock = co_await slots_->frame_tx.mutex.lock();
    if (auto& old = slots_->frame_tx.value) old->close();
    slots_->frame_tx.value = std::move(channel.sender);
  }
  {
    auto lock = co_await slots_->frame_rx.mutex.lock();
    slots_->frame_rx.value = std::move(channel.receiver);
  }
}

asio::awaitable<bool> SessionState::push_frame(Bytes bytes) {
  auto lock = co_await slots_->frame_tx.mutex.lock();
  // A full or closed queue, or none at all: the bytes are dropped; the caller may count it.
  if (auto& sender = slots_->frame_tx.value) co_return sender->try_send(std::move(bytes));
  co_return false;
}

asio::awaitable<std::optional<Bytes>> SessionState::next_frame() {
  auto lock = co_await slots_->frame_rx.mutex.lock();
  auto& receiver = slots_->frame_rx.value;
  if (!receiver) co_return std::nullopt;
  co_return co_await receiver->receive();
}

asio::awaitable<void> SessionState::set_clipboard_text(std::string text) {
  auto lock = co_await slots_->clipboard_text.mutex.lock();
  slots_->clipboard_text.value = std::move(text);
}

asio::awaitable<std::optional<std::string>> SessionState::take_clipboard_text() {
  auto lock = co_await slots_->clipboard_text.mutex.lock();
  co_return std::exchange(slots_->clipboard_text.value, std::nullopt);
}

asio::awaitable<void> SessionState::set_system_stats(RemoteStats stats) {
  auto lock = co_await slots_->system_stats.mutex.lock();
  slots_->system_stats.value = stats;
}

asio::awaitable<std::optional<RemoteStats>> SessionState::get_system_stats() {
  auto lock = co_await slots_->system_stats.mutex.lock();
  co_return slots_->system_stats.value;
}

asio::awaitable<void> SessionState::set_connection_figures(std::shared_ptr<ConnectionFigures> figures) {
  auto lock = co_await slots_->connection_figures.mutex.lock();
  slots_->connection_figures.value = std::move(figures);
}

asio::awaitable<std::shared_ptr<ConnectionFigures>> SessionState::connection_figures() {
  auto lock = co_await slots_->connection_figures.mutex.lock();
  co_return slots_->connection_figures.value;
}

// Holds `sender` throughout, so a send that arrives meanwhile finds the slot empty afterwards.
// `system_stats` is left as it is.
asio::awaitable<void> SessionState::close() {
  auto sender_lock = co_await slots_->sender.mutex.lock();
  if (auto sender = std::exchange(slots_->sender.value, nullptr)) {
    co_await sender->send_close();
  }
  {
    auto lock = co_await slots_->frame_tx.mutex.lock();
    if (auto& sender = slots_->frame_tx.value) sender->close();
    slots_->frame_tx.value.reset();
  }
  {
    auto lock = co_await slots_->frame_rx.mutex.lock();
    slots_->frame_rx.value.reset();
  }
  {
    auto lock = co_await slots_->crypto.mutex.lock();
    slots_->crypto.value.reset();
  }
  {
    auto lock = co_await slots_->clipboard_text.mutex.lock();
    slots_->clipboard_text.value.reset();
  }
  {
    auto lock = co_await slots_->connection_figures.mutex.lock();
    slots_->connection_figures.value.reset();
  }
  spare_frames::release();
}

}  // namespace kelvane_viewer_lib::session
