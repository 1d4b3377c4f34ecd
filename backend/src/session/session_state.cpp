#include "session/session_state.h"

#include "crypto/e2e_crypto.h"
#include "session/async_mutex.h"
#include "session/frame_queue.h"
#include "session/spare_frames.h"
#include "session/version_gate.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <atomic>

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

// A slot whose value was installed by one connection.
template <typename T>
struct OwnedSlot : Slot<T> {
  ConnectionId owner = kNoConnection;
};

// Nothing without a keyed cipher or when the envelope does not open.
std::optional<Bytes> open_envelope(crypto::E2ECrypto* cipher, std::span<const std::uint8_t> envelope) {
  if (!cipher || !cipher->has_shared_key()) return std::nullopt;
  // Opened into the storage of a message already fetched, when there is one.
  Bytes plaintext = spare_frames::take();
  if (!cipher->decrypt_into(envelope, plaintext)) {
    spare_frames::give(std::move(plaintext));
    return std::nullopt;
  }
  return plaintext;
}

// Counts a send's bytes as waiting until the send is over, however it ends.
class WaitingBytes {
 public:
  WaitingBytes(std::atomic<std::size_t>& total, std::size_t bytes) : total_(total), bytes_(bytes) {
    total_.fetch_add(bytes_);
  }
  ~WaitingBytes() { total_.fetch_sub(bytes_); }
  WaitingBytes(const WaitingBytes&) = delete;
  WaitingBytes& operator=(const WaitingBytes&) = delete;

 private:
  std::atomic<std::size_t>& total_;
  std::size_t bytes_;
};

}  // namespace

struct SessionState::Slots {
  OwnedSlot<std::shared_ptr<StreamSender>> sender;
  Slot<std::shared_ptr<FrameQueueReceiver>> frame_rx;
  OwnedSlot<std::shared_ptr<FrameQueueSender>> frame_tx;
  OwnedSlot<std::unique_ptr<crypto::E2ECrypto>> crypto;
  // The hold on sealed sends while the cipher's version offer awaits its answer; guarded by
  // `crypto`'s lock and replaced with the cipher.
  std::shared_ptr<VersionGate> version_gate;
  Slot<std::optional<std::string>> clipboard_text;
  Slot<std::optional<RemoteStats>> system_stats;
  // Written under the `sender` lock; read anywhere. Clipboard text and statistics compare it
  // under their own lock: what a replaced connection delivers once the newer one is current is
  // not stored.
  std::atomic<ConnectionId> current{kNoConnection};
  ConnectionId last_issued = kNoConnection;  // under the `sender` lock
  Slot<std::shared_ptr<ConnectionFigures>> connection_figures;
  OwnedSlot<std::shared_ptr<ConnectionTransfers>> transfers;
  std::atomic<std::size_t> waiting_bytes{0};
};

SessionState::SessionState() : slots_(std::make_shared<Slots>()) {}

asio::awaitable<SenderSwap> SessionState::set_sender(std::shared_ptr<StreamSender> sender) {
  auto lock = co_await slots_->sender.mutex.lock();
  const ConnectionId id = ++slots_->last_issued;
  slots_->sender.owner = id;
  slots_->current.store(id);
  // An earlier half goes back to the caller as it is: no close frame goes out through it here.
  co_return SenderSwap{id, std::exchange(slots_->sender.value, std::move(sender))};
}

asio::awaitable<void> SessionState::clear_sender() {
  auto lock = co_await slots_->sender.mutex.lock();
  slots_->sender.value.reset();
}

bool SessionState::is_current(ConnectionId id) const { return slots_->current.load() == id; }

ConnectionId SessionState::current_connection() const { return slots_->current.load(); }

asio::awaitable<std::optional<std::string>> SessionState::send_binary(
    std::span<const std::uint8_t> bytes) {
  WaitingBytes waiting(slots_->waiting_bytes, bytes.size());
  auto lock = co_await slots_->sender.mutex.lock();
  if (!slots_->sender.value) co_return kNotConnected;
  // The lock stays held until the write is done, so messages leave in lock order.
  if (auto failure = co_await slots_->sender.value->send_binary(bytes)) {
    co_return fmt::format(kSendFailed, *failure);
  }
  co_return std::nullopt;
}

asio::awaitable<std::array<std::uint8_t, 32>> SessionState::init_crypto(ConnectionId owner) {
  auto cipher = std::make_unique<crypto::E2ECrypto>();
  const auto public_key = cipher->public_key();
  auto lock = co_await slots_->crypto.mutex.lock();
  slots_->crypto.value = std::move(cipher);
  slots_->crypto.owner = owner;
  if (auto gate = std::exchange(slots_->version_gate, nullptr)) gate->release();
  co_return public_key;
}

asio::awaitable<KeyExchange> SessionState::derive_shared_key(
    std::span<const std::uint8_t> peer_key) {
  auto lock = co_await slots_->crypto.mutex.lock();
  auto& cipher = slots_->crypto.value;
  if (!cipher) co_return KeyExchange::no_cipher;
  co_return cipher->derive_shared_key(peer_key) ? KeyExchange::completed : KeyExchange::failed;
}

asio::awaitable<KeyExchange> SessionState::derive_shared_key(
    ConnectionId from, std::span<const std::uint8_t> peer_key) {
  auto lock = co_await slots_->crypto.mutex.lock();
  auto& cipher = slots_->crypto.value;
  if (!cipher) co_return KeyExchange::no_cipher;
  // An older connection's key would use up the newer cipher's one key agreement.
  if (slots_->crypto.owner != from) co_return KeyExchange::replaced;
  co_return cipher->derive_shared_key(peer_key) ? KeyExchange::completed : KeyExchange::failed;
}

asio::awaitable<std::optional<Bytes>> SessionState::decrypt_frame(
    std::span<const std::uint8_t> envelope) {
  auto lock = co_await slots_->crypto.mutex.lock();
  co_return open_envelope(slots_->crypto.value.get(), envelope);
}

asio::awaitable<std::optional<Bytes>> SessionState::decrypt_frame(
    ConnectionId from, std::span<const std::uint8_t> envelope) {
  auto lock = co_await slots_->crypto.mutex.lock();
  if (slots_->crypto.owner != from) co_return std::nullopt;
  co_return open_envelope(slots_->crypto.value.get(), envelope);
}

asio::awaitable<std::optional<Bytes>> SessionState::encrypt_input(
    std::span<const std::uint8_t> plaintext) {
  WaitingBytes waiting(slots_->waiting_bytes, plaintext.size());
  for (;;) {
    std::shared_ptr<VersionGate> held_by;
    auto envelope = co_await seal_unless_held(plaintext, held_by);
    if (!held_by) co_return envelope;
    co_await held_by->wait();
  }
}

asio::awaitable<Keying> SessionState::derive_and_offer(std::span<const std::uint8_t> peer_key,
                                                       std::span<const std::uint8_t> offer) {
  co_return co_await derive_and_offer_as(std::nullopt, peer_key, offer);
}

asio::awaitable<Keying> SessionState::derive_and_offer(ConnectionId from,
                                                       std::span<const std::uint8_t> peer_key,
                                                       std::span<const std::uint8_t> offer) {
  co_return co_await derive_and_offer_as(from, peer_key, offer);
}

asio::awaitable<Keying> SessionState::derive_and_offer_as(std::optional<ConnectionId> from,
                                                          std::span<const std::uint8_t> peer_key,
                                                          std::span<const std::uint8_t> offer) {
  auto executor = co_await asio::this_coro::executor;
  auto lock = co_await slots_->crypto.mutex.lock();
  auto& cipher = slots_->crypto.value;
  if (!cipher) co_return Keying{KeyExchange::no_cipher, std::nullopt};
  // An older connection's key would use up the newer cipher's one key agreement.
  if (from && slots_->crypto.owner != *from) co_return Keying{KeyExchange::replaced, std::nullopt};
  if (!cipher->derive_shared_key(peer_key)) co_return Keying{KeyExchange::failed, std::nullopt};
  auto sealed_offer = cipher->seal_version_offer(offer);
  if (sealed_offer) slots_->version_gate = VersionGate::open_after(executor, kVersionAnswerLimit);
  co_return Keying{KeyExchange::completed, std::move(sealed_offer)};
}

asio::awaitable<bool> SessionState::accept_version_answer(int version) {
  co_return co_await accept_version_answer_as(std::nullopt, version);
}

asio::awaitable<bool> SessionState::accept_version_answer(ConnectionId from, int version) {
  co_return co_await accept_version_answer_as(from, version);
}

asio::awaitable<bool> SessionState::accept_version_answer_as(std::optional<ConnectionId> from,
                                                             int version) {
  auto lock = co_await slots_->crypto.mutex.lock();
  auto& cipher = slots_->crypto.value;
  auto& gate = slots_->version_gate;
  if (!cipher || !gate || version != 2) co_return false;
  if (from && slots_->crypto.owner != *from) co_return false;
  // An answer after the time limit still counts: the agent has switched by then, so the viewer
  // has to follow to read anything it sends.
  if (!cipher->use_directional_keys()) co_return false;
  gate->answered();
  co_return true;
}

asio::awaitable<std::optional<std::string>> SessionState::seal_and_send(
    std::span<const std::uint8_t> plaintext) {
  WaitingBytes waiting(slots_->waiting_bytes, plaintext.size());
  for (;;) {
    std::shared_ptr<VersionGate> held_by;
    {
      // `sender` before `crypto`, as close() takes them.
      auto sender_lock = co_await slots_->sender.mutex.lock();
      auto envelope = co_await seal_unless_held(plaintext, held_by);
      if (!held_by) {
        if (!envelope) co_return kEncryptionFailed;
        if (!slots_->sender.value) co_return kNotConnected;
        if (auto failure = co_await slots_->sender.value->send_binary(*envelope)) {
          co_return fmt::format(kSendFailed, *failure);
        }
        co_return std::nullopt;
      }
    }
    // Waits with no lock held: the reader needs `crypto` to open the answer.
    co_await held_by->wait();
  }
}

asio::awaitable<VersionedSend> SessionState::seal_and_send_on_version(
    int version, std::span<const std::uint8_t> plaintext, const std::function<bool()>& admit) {
  WaitingBytes waiting(slots_->waiting_bytes, plaintext.size());
  // `sender` before `crypto`, as close() takes them.
  auto sender_lock = co_await slots_->sender.mutex.lock();
  std::optional<Bytes> envelope;
  {
    auto lock = co_await slots_->crypto.mutex.lock();
    auto& cipher = slots_->crypto.value;
    if (!cipher || !cipher->has_shared_key()) co_return VersionedSend{};
    const auto& gate = slots_->version_gate;
    if (gate && gate->state() == VersionGate::State::waiting) co_return VersionedSend{};
    if (cipher->protocol_version() != version || !admit()) co_return VersionedSend{};
    envelope = cipher->encrypt(plaintext);
  }
  if (!envelope) co_return VersionedSend{false, kEncryptionFailed};
  if (!slots_->sender.value) co_return VersionedSend{false, kNotConnected};
  if (auto failure = co_await slots_->sender.value->send_binary(*envelope)) {
    co_return VersionedSend{false, fmt::format(kSendFailed, *failure)};
  }
  co_return VersionedSend{true, std::nullopt};
}

asio::awaitable<std::optional<Bytes>> SessionState::seal_unless_held(
    std::span<const std::uint8_t> plaintext, std::shared_ptr<VersionGate>& held_by) {
  auto lock = co_await slots_->crypto.mutex.lock();
  auto& cipher = slots_->crypto.value;
  if (!cipher || !cipher->has_shared_key()) co_return std::nullopt;
  const auto& gate = slots_->version_gate;
  if (gate && gate->state() == VersionGate::State::waiting) {
    held_by = gate;
    co_return std::nullopt;
  }
  co_return cipher->encrypt(plaintext);
}

asio::awaitable<std::optional<std::string>> SessionState::verification_code() {
  auto lock = co_await slots_->crypto.mutex.lock();
  auto& cipher = slots_->crypto.value;
  if (!cipher) co_return std::nullopt;
  co_return cipher->verification_code();
}

asio::awaitable<std::optional<int>> SessionState::protocol_version() {
  auto lock = co_await slots_->crypto.mutex.lock();
  auto& cipher = slots_->crypto.value;
  if (!cipher || !cipher->has_shared_key()) co_return std::nullopt;
  const auto& gate = slots_->version_gate;
  if (gate && gate->state() == VersionGate::State::waiting) co_return std::nullopt;
  co_return cipher->protocol_version();
}

// The sending end goes first: a next_frame() waiting on the old queue holds `frame_rx` and only
// lets go of it once that queue is closed.
asio::awaitable<void> SessionState::set_frame_channel(FrameChannel channel, ConnectionId owner) {
  {
    auto lock = co_await slots_->frame_tx.mutex.lock();
    if (auto& old = slots_->frame_tx.value) old->close();
    slots_->frame_tx.value = std::move(channel.sender);
    slots_->frame_tx.owner = owner;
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

asio::awaitable<bool> SessionState::push_frame(ConnectionId from, Bytes bytes) {
  auto lock = co_await slots_->frame_tx.mutex.lock();
  // Another connection's queue: not a drop of `from`'s own, which the caller would count.
  if (slots_->frame_tx.owner != from) co_return false;
  if (auto& sender = slots_->frame_tx.value) co_return sender->try_send(std::move(bytes));
  co_return false;
}

asio::awaitable<std::optional<Bytes>> SessionState::next_frame() {
  auto lock = co_await slots_->frame_rx.mutex.lock();
  // Its own handle: a new queue may be installed while this call waits on the old one.
  auto receiver = slots_->frame_rx.value;
  if (!receiver) co_return std::nullopt;
  // The page keeps many calls waiting so that a burst of messages finds one waiting for each.
  // Were the slot held for the whole wait, only one call would wait on the queue and the others
  // on the slot, and a burst would overflow the queue while each hand-over took its turn.
  co_return co_await receiver->receive([&lock] { AsyncMutex::Guard released = std::move(lock); });
}

asio::awaitable<void> SessionState::set_clipboard_text(std::string text) {
  auto lock = co_await slots_->clipboard_text.mutex.lock();
  slots_->clipboard_text.value = std::move(text);
}

asio::awaitable<void> SessionState::set_clipboard_text(ConnectionId from, std::string text) {
  auto lock = co_await slots_->clipboard_text.mutex.lock();
  if (is_current(from)) slots_->clipboard_text.value = std::move(text);
}

asio::awaitable<std::optional<std::string>> SessionState::take_clipboard_text() {
  auto lock = co_await slots_->clipboard_text.mutex.lock();
  co_return std::exchange(slots_->clipboard_text.value, std::nullopt);
}

asio::awaitable<void> SessionState::set_system_stats(RemoteStats stats) {
  auto lock = co_await slots_->system_stats.mutex.lock();
  slots_->system_stats.value = stats;
}

asio::awaitable<void> SessionState::set_system_stats(ConnectionId from, RemoteStats stats) {
  auto lock = co_await slots_->system_stats.mutex.lock();
  if (is_current(from)) slots_->system_stats.value = stats;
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

asio::awaitable<void> SessionState::set_transfers(ConnectionId owner,
                                                 std::shared_ptr<ConnectionTransfers> transfers) {
  std::shared_ptr<ConnectionTransfers> replaced;
  {
    auto lock = co_await slots_->transfers.mutex.lock();
    replaced = std::exchange(slots_->transfers.value, std::move(transfers));
    slots_->transfers.owner = owner;
  }
  if (replaced) replaced->connection_ended();
}

asio::awaitable<SessionState::OwnedTransfers> SessionState::transfers() {
  auto lock = co_await slots_->transfers.mutex.lock();
  co_return OwnedTransfers{slots_->transfers.owner, slots_->transfers.value};
}

std::size_t SessionState::bytes_waiting_to_be_written() const { return slots_->waiting_bytes.load(); }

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
    if (auto gate = std::exchange(slots_->version_gate, nullptr)) gate->release();
  }
  {
    auto lock = co_await slots_->clipboard_text.mutex.lock();
    slots_->clipboard_text.value.reset();
  }
  {
    auto lock = co_await slots_->connection_figures.mutex.lock();
    slots_->connection_figures.value.reset();
  }
  std::shared_ptr<ConnectionTransfers> transfers;
  {
    auto lock = co_await slots_->transfers.mutex.lock();
    transfers = std::exchange(slots_->transfers.value, nullptr);
  }
  if (transfers) transfers->connection_ended();
  spare_frames::release();
}

// `sender` before `frame_tx`, one at a time, as close() takes them.
asio::awaitable<void> SessionState::end_connection(ConnectionId id) {
  {
    auto lock = co_await slots_->sender.mutex.lock();
    if (slots_->sender.owner == id) slots_->sender.value.reset();
  }
  {
    auto lock = co_await slots_->frame_tx.mutex.lock();
    if (slots_->frame_tx.owner == id) {
      if (auto& sender = slots_->frame_tx.value) sender->close();
      slots_->frame_tx.value.reset();
    }
  }
  std::shared_ptr<ConnectionTransfers> transfers;
  {
    auto lock = co_await slots_->transfers.mutex.lock();
    if (slots_->transfers.owner == id) transfers = slots_->transfers.value;
  }
  // Kept in the slot: what became of each transfer stays readable.
  if (transfers) transfers->connection_ended();
}

}  // namespace kelvane_viewer_lib::session
