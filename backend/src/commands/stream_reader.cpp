#include "commands/stream_reader.h"

#include "log/log.h"
#include "protocol/messages.h"

#include <spdlog/logger.h>

#include <cstdint>
#include <span>
#include <type_traits>
#include <variant>

namespace kelvane_viewer_lib::commands::stream {

namespace asio = boost::asio;
namespace websocket = net::websocket;

namespace {

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::commands::stream");
  return instance;
}

bool is_logged_video_frame(std::uint64_t count) {
  return count <= 3 || count % 100 == 0;
}

asio::awaitable<void> handle_key_message(session::SessionState& state,
                                         std::span<const std::uint8_t> message) {
  auto agent_key = message.subspan(1);
  logger().info("E2E: Received agent public key ({} bytes)", agent_key.size());
  if (co_await state.derive_shared_key(agent_key) == session::KeyExchange::completed) {
    logger().info("E2E: Key exchange complete - all traffic is now encrypted");
  } else {
    logger().error("E2E: Key exchange failed!");
  }
}

struct ReaderCounts {
  std::uint64_t video = 0;
  session::ConnectionFigures& figures;
};

asio::awaitable<void> dispatch(session::SessionState& state, session::Bytes plaintext,
                               ReaderCounts& counts) {
  switch (plaintext[0]) {
    case protocol::kVideoFrame:
      if (is_logged_video_frame(++counts.video)) {
        logger().info("Frame #{}: {} bytes", counts.video, plaintext.size());
      }
      if (!co_await state.push_frame(std::move(plaintext))) counts.figures.count_dropped_video();
      break;
    case protocol::kClipboard:
      if (auto text = protocol::parse_clipboard(plaintext)) {
        logger().info("Remote clipboard: {} chars", protocol::utf8_length(*text));
        co_await state.set_clipboard_text(std::move(*text));
      }
      break;
    case protocol::kSystemStats:
      if (auto stats = protocol::parse_system_stats(plaintext)) {
        co_await state.set_system_stats(*stats);
      }
      break;
    default:
      co_await state.push_frame(std::move(plaintext));
      break;
  }
}

asio::awaitable<void> handle_binary(session::SessionState& state, const session::Bytes& message,
                                    ReaderCounts& counts) {
  if (protocol::is_key_exchange(message)) {
    co_await handle_key_message(state, message);
    co_return;
  }
  auto plaintext = co_await state.decrypt_frame(message);
  if (!plaintext) {
    logger().warn("E2E: Failed to decrypt ({} bytes)", message.size());
    co_return;
  }
  if (plaintext->empty()) co_return;
  co_await dispatch(state, std::move(*plaintext), counts);
}

}  // namespace

asio::awaitable<void> read_stream(session::SessionState state, websocket::Receiver receiver,
                                  std::weak_ptr<session::StreamSender> own_sender,
                                  std::shared_ptr<session::ConnectionFigures> figures) {
  // The weak handle keeps the sender's allocation, and so its address, from being reused by a
  // newer connection while we compare against it.
  const session::StreamSender* own = own_sender.lock().get();
  ReaderCounts counts{0, *figures};
  for (bool open = true; open;) {
    auto item = co_await receiver.next();
    open = false;
    if (auto* binary = std::get_if<websocket::BinaryMessage>(&item)) {
      co_await handle_binary(state, binary->bytes, counts);
      open = true;
    } else if (std::holds_alternative<websocket::TextMessage>(item)) {
      open = true;
    } else if (std::holds_alternative<websocket::CloseFrame>(item)) {
      logger().info("WebSocket closed by server");
    } else if (auto* failure = std::get_if<websocket::ReceiveFailure>(&item)) {
      logger().error("WebSocket error: {}", failure->description);
    }
  }
  if (own) co_await state.clear_sender_if(own);
  logger().info("Stream reader task ended");
}

}  // namespace kelvane_viewer_lib::commands::stream
