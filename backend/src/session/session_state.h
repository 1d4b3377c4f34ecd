#pragma once

#include "session/connection_figures.h"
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

enum class KeyExchange { completed, failed, no_cipher };

// The one shared record of the live session: seven slots, each an async mutex around an optional
// value. Copies are handles onto the same slots. Every operation but close() holds one slot lock
// at a time; close() holds `sender` while it empties the others.
class SessionState {
 public:
  SessionState();

  boost::asio::awaitable<void> set_sender(std::shared_ptr<StreamSender> sender);
  boost::asio::awaitable<void> clear_sender();
  // Empties `sender` only while it still holds `own`: a reader task of an older connection must
  // not take away a newer connection's sending half.
  boost::asio::awaitable<void> clear_sender_if(const StreamSender* own);
  // "Not connected" when empty; "Send failed: {}" when the write fails; nothing on success.
  boost::asio::awaitable<std::optional<std::string>> send_binary(std::span<const std::uint8_t> bytes);

  // A fresh cipher replaces any earlier one; returns its 32-byte public key.
  boost::asio::awaitable<std::array<std::uint8_t, 32>> init_crypto();
  // Locks `crypto` and runs the key agreement with the agent's key, if there is a cipher.
  boost::asio::awaitable<KeyExchange> derive_shared_key(std::span<const std::uint8_t> peer_key);
  boost::asio::awaitable<std::optional<Bytes>> decrypt_frame(std::span<const std::uint8_t> envelope);
  boost::asio::awaitable<std::optional<Bytes>> encrypt_input(std::span<const std::uint8_t> plaintext);

  boost::asio::awaitable<void> set_frame_channel(FrameChannel channel);
  // Never waits: drops the bytes when the queue is full or closed, or `frame_tx` is empty.
  // True when the bytes were queued.
  boost::asio::awaitable<bool> push_frame(Bytes bytes);
  // Holds `frame_rx` for the whole wait. Nothing when no queue, or closed and drained.
  boost::asio::awaitable<std::optional<Bytes>> next_frame();

  boost::asio::awaitable<void> set_clipboard_text(std::string text);
  boost::asio::awaitable<std::optional<std::string>> take_clipboard_text();

  boost::asio::awaitable<void> set_system_stats(RemoteStats stats);
  boost::asio::awaitable<std::optional<RemoteStats>> get_system_stats();

  // The figures of the current stream's connection; empty without a stream (emptied by close()).
  boost::asio::awaitable<void> set_connection_figures(std::shared_ptr<ConnectionFigures> figures);
  boost::asio::awaitable<std::shared_ptr<ConnectionFigures>> connection_figures();

  boost::asio::awaitable<void> close();

 private:
  struct Slots;
  std::shared_ptr<Slots> slots_;
};

}  // namespace kelvane_viewer_lib::session
