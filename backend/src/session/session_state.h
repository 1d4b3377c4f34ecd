#pragma once

#include "session/remote_stats.h"
#include "session/stream_sender.h"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::session {

using Bytes = std::vector<std::uint8_t>;

class FrameQueueSender;    // sending end of a bounded frame queue
class FrameQueueReceiver;  // receiving end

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

// The one shared record of the live session: six slots, each an async mutex around an optional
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

  boost::asio::awaitable<void> set_frame_channel(FrameChannel channel,
                                                 ConnectionId owner = kNoConnection);
  // Never waits: drops the bytes when the queue is full or closed, or `frame_tx` is empty.
  boost::asio::awaitable<void> push_frame(Bytes bytes);
  // The same, and drops the bytes unless the queue is `from`'s own.
  boost::asio::awaitable<void> push_frame(ConnectionId from, Bytes bytes);
  // Holds `frame_rx` for the whole wait. Nothing when no queue, or closed and drained.
  boost::asio::awaitable<std::optional<Bytes>> next_frame();

  boost::asio::awaitable<void> set_clipboard_text(std::string text);
  // Stores the text only while `from` is the current connection.
  boost::asio::awaitable<void> set_clipboard_text(ConnectionId from, std::string text);
  boost::asio::awaitable<std::optional<std::string>> take_clipboard_text();

  boost::asio::awaitable<void> set_system_stats(RemoteStats stats);
  // Stores the record only while `from` is the current connection.
  boost::asio::awaitable<void> set_system_stats(ConnectionId from, RemoteStats stats);
  boost::asio::awaitable<std::optional<RemoteStats>> get_system_stats();

  boost::asio::awaitable<void> close();

  // The end of connection `id`'s reader task: empties `sender` if it still holds `id`'s half,
  // then closes `id`'s frame queue if it is still the installed one (what is queued can still be
  // fetched, then next_frame() reports the end). A newer connection's slots stay as they are.
  boost::asio::awaitable<void> end_connection(ConnectionId id);

 private:
  struct Slots;
  std::shared_ptr<Slots> slots_;
};

}  // namespace kelvane_viewer_lib::session
