#pragma once

#include "session/connection_figures.h"
#include "session/connection_transfers.h"
#include "session/remote_stats.h"
#include "session/stream_sender.h"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::session {

using Bytes = std::vector<std::uint8_t>;

class FrameQueueSender;    // sending end of a bounded frame queue
class FrameQueueReceiver;  // receiving end
class VersionGate;         // holds sealed sends during the version offer

// Both ends of a new bounded queue with room for `capacity` messages.
struct FrameChannel {
  std::shared_ptr<FrameQueueSender> sender;
  std::shared_ptr<FrameQueueReceiver> receiver;
};
FrameChannel make_frame_channel(std::size_t capacity);

// `replaced`: the cipher there belongs to a newer connection than the one asking.
enum class KeyExchange { completed, failed, no_cipher, replaced };

// Tells the connections of one SessionState apart: each set_sender() makes a new one current.
// What a connection installs (sending half, cipher, queue) carries its id, so that the reader
// task of a replaced connection can never reach what a newer one installed. 0 is no connection.
using ConnectionId = std::uint64_t;
inline constexpr ConnectionId kNoConnection = 0;

struct SenderSwap {
  ConnectionId id;                                // the new connection, now current
  std::shared_ptr<StreamSender> replaced;         // the half it took the place of, if any
};

// The outcome of keying on the reader's side: with `completed`, the sealed version offer to send.
struct Keying {
  KeyExchange outcome = KeyExchange::no_cipher;
  std::optional<Bytes> version_offer;
};

// A send made only under one protocol version: `sent` when it went out; `error` when it was due
// and failed ("Not connected", "Send failed: {}", kEncryptionFailed); neither when it was not due.
struct VersionedSend {
  bool sent = false;
  std::optional<std::string> error;
};

// How long sealed sends wait for the agent's answer to the version offer before they go out on
// version 1.
inline constexpr std::chrono::milliseconds kVersionAnswerLimit{1000};
inline constexpr const char* kEncryptionFailed = "Encryption failed";

// The one shared record of the live session: seven slots, each an async mutex around an optional
// value. Copies are handles onto the same slots. Every operation but close() holds one slot lock
// at a time; close() holds `sender` while it empties the others.
class SessionState {
 public:
  SessionState();

  // The half becomes the current connection's; an earlier half is handed back, not closed.
  boost::asio::awaitable<SenderSwap> set_sender(std::shared_ptr<StreamSender> sender);
  boost::asio::awaitable<void> clear_sender();
  // Whether `id` is still the newest connection (close() does not change that).
  bool is_current(ConnectionId id) const;
  // The newest connection (kNoConnection before the first).
  ConnectionId current_connection() const;
  // "Not connected" when empty; "Send failed: {}" when the write fails; nothing on success.
  boost::asio::awaitable<std::optional<std::string>> send_binary(std::span<const std::uint8_t> bytes);

  // A fresh cipher, owned by `owner`, replaces any earlier one; returns its 32-byte public key.
  boost::asio::awaitable<std::array<std::uint8_t, 32>> init_crypto(
      ConnectionId owner = kNoConnection);
  // Locks `crypto` and runs the key agreement with the agent's key, if there is a cipher.
  boost::asio::awaitable<KeyExchange> derive_shared_key(std::span<const std::uint8_t> peer_key);
  // The same on behalf of connection `from`: only its own cipher is keyed.
  boost::asio::awaitable<KeyExchange> derive_shared_key(ConnectionId from,
                                                        std::span<const std::uint8_t> peer_key);
  boost::asio::awaitable<std::optional<Bytes>> decrypt_frame(std::span<const std::uint8_t> envelope);
  // Nothing unless the cipher is `from`'s own.
  boost::asio::awaitable<std::optional<Bytes>> decrypt_frame(ConnectionId from,
                                                             std::span<const std::uint8_t> envelope);
  boost::asio::awaitable<std::optional<Bytes>> encrypt_input(std::span<const std::uint8_t> plaintext);

  // Runs the key agreement and, when it succeeds, seals `offer` as the version offer in the same
  // turn of the `crypto` lock, and from then on holds sealed sends until the agent answers or
  // kVersionAnswerLimit passes: nothing else is sealed under the shared key before.
  boost::asio::awaitable<Keying> derive_and_offer(std::span<const std::uint8_t> peer_key,
                                                  std::span<const std::uint8_t> offer);
  // The same on behalf of connection `from`: `replaced` unless the cipher is `from`'s own.
  boost::asio::awaitable<Keying> derive_and_offer(ConnectionId from,
                                                  std::span<const std::uint8_t> peer_key,
                                                  std::span<const std::uint8_t> offer);
  // The agent's answer to the offer: with `version` 2 both directions move to their own keys.
  // False when there was no offer to answer (or it was answered already) or another version.
  boost::asio::awaitable<bool> accept_version_answer(int version);
  // The same on behalf of connection `from`: false unless the cipher is `from`'s own.
  boost::asio::awaitable<bool> accept_version_answer(ConnectionId from, int version);
  // Seals (after any hold for the version answer) and sends in one turn of the `sender` lock,
  // then `crypto`, so envelopes leave in the order of their counters. kEncryptionFailed without
  // a shared key; "Not connected" or "Send failed: {}" as send_binary.
  boost::asio::awaitable<std::optional<std::string>> seal_and_send(std::span<const std::uint8_t> plaintext);
  // Seals and sends only when the cipher is keyed on `version` (never while the version answer is
  // awaited: it does not wait for it) and `admit()` agrees. `admit` runs under the locks right
  // before sealing, so what it admits is sealed and sent in the order of its counter.
  boost::asio::awaitable<VersionedSend> seal_and_send_on_version(
      int version, std::span<const std::uint8_t> plaintext, const std::function<bool()>& admit);
  // The code both ends show, once keyed.
  boost::asio::awaitable<std::optional<std::string>> verification_code();
  // 2 with a key per direction, 1 when the directions share a key (no answer to the offer in
  // time); nothing before keying and while the answer is awaited.
  boost::asio::awaitable<std::optional<int>> protocol_version();

  boost::asio::awaitable<void> set_frame_channel(FrameChannel channel,
                                                 ConnectionId owner = kNoConnection);
  // Never waits: drops the bytes when the queue is full or closed, or `frame_tx` is empty.
  // True when the bytes were queued.
  boost::asio::awaitable<bool> push_frame(Bytes bytes);
  // The same, and drops the bytes unless the queue is `from`'s own (false then).
  boost::asio::awaitable<bool> push_frame(ConnectionId from, Bytes bytes);
  // Holds `frame_rx` only until the call has its place in the queue's line, so many calls wait
  // at once and each message goes straight to the oldest of them. Nothing when no queue, or
  // closed and drained.
  boost::asio::awaitable<std::optional<Bytes>> next_frame();

  boost::asio::awaitable<void> set_clipboard_text(std::string text);
  // Stores the text only while `from` is the current connection.
  boost::asio::awaitable<void> set_clipboard_text(ConnectionId from, std::string text);
  boost::asio::awaitable<std::optional<std::string>> take_clipboard_text();

  boost::asio::awaitable<void> set_system_stats(RemoteStats stats);
  // Stores the record only while `from` is the current connection.
  boost::asio::awaitable<void> set_system_stats(ConnectionId from, RemoteStats stats);
  boost::asio::awaitable<std::optional<RemoteStats>> get_system_stats();

  // The figures of the current stream's connection; empty without a stream (emptied by close()).
  boost::asio::awaitable<void> set_connection_figures(std::shared_ptr<ConnectionFigures> figures);
  boost::asio::awaitable<std::shared_ptr<ConnectionFigures>> connection_figures();

  // The file transfers of connection `owner` (both ends take part); a newer connection's replace
  // them. They stay readable after their connection ended, until close() or a replacement.
  boost::asio::awaitable<void> set_transfers(ConnectionId owner,
                                             std::shared_ptr<ConnectionTransfers> transfers);
  struct OwnedTransfers {
    ConnectionId owner = kNoConnection;
    std::shared_ptr<ConnectionTransfers> transfers;
  };
  boost::asio::awaitable<OwnedTransfers> transfers();

  // Bytes handed to sends (sealed or not) that are not written out yet: waiting for the sender's
  // lock or being written. File chunks go out only while this is small.
  std::size_t bytes_waiting_to_be_written() const;

  boost::asio::awaitable<void> close();

  // The end of connection `id`'s reader task: empties `sender` if it still holds `id`'s half,
  // then closes `id`'s frame queue if it is still the installed one (what is queued can still be
  // fetched, then next_frame() reports the end), and ends `id`'s file transfers. A newer
  // connection's slots stay as they are.
  boost::asio::awaitable<void> end_connection(ConnectionId id);

 private:
  // With `from`, only that connection's own cipher is keyed or answered.
  boost::asio::awaitable<Keying> derive_and_offer_as(std::optional<ConnectionId> from,
                                                     std::span<const std::uint8_t> peer_key,
                                                     std::span<const std::uint8_t> offer);
  boost::asio::awaitable<bool> accept_version_answer_as(std::optional<ConnectionId> from, int version);
  // Seals under `crypto`'s lock, unless the version gate holds sends: then sets `held_by`.
  boost::asio::awaitable<std::optional<Bytes>> seal_unless_held(
      std::span<const std::uint8_t> plaintext, std::shared_ptr<VersionGate>& held_by);

  struct Slots;
  std::shared_ptr<Slots> slots_;
};

}  // namespace kelvane_viewer_lib::session
