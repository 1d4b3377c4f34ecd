#include "commands/stream_reader.h"

#include "commands/protocol_upgrade.h"
#include "log/log.h"
#include "protocol/messages.h"
#include "protocol/protocol_hello.h"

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
  auto keying = co_await state.derive_and_offer(agent_key, version_offer());
  if (keying.outcome == session::KeyExchange::completed) {
    logger().info("E2E: Key exchange complete - all traffic is now encrypted");
  } else {
    logger().error("E2E: Key exchange failed!");
  }
  co_await send_version_offer(state, std::move(keying.version_offer));
}

asio::awaitable<void> dispatch(session::SessionState& state, session::Bytes plaintext,
                               std::uint64_t& video_count) {
  switch (plaintext[0]) {
    case protocol::kVideoFrame:
      if (is_logged_video_frame(++video_count)) {
        logger().info("Frame #{}: {} bytes", video_count, plaintext.size());
      }
      co_await state.push_frame(std::move(plaintext));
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
    case protocol::kProtocolHello:
      co_await handle_version_answer(state, plaintext);
      break;
    default:
      co_await state.push_frame(std::move(plaintext));
      break;
  }
}

asio::awaitable<void> handle_binary(session::SessionState& state, const session::Bytes& message,
                                    std::uint64_t& video_count) {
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
  co_await dispatch(state, std::move(*plaintext), video_count);
}

}  // namespace

asio::awaitable<void> read_stream(session::SessionState state, websocket::Receiver receiver,
                                  std::weak_ptr<session::StreamSender> own_sender) {
  // The weak handle keeps the sender's allocation, and so its address, from being reused by a
  // newer connection while we compare against it.
  const session::StreamSender* own = own_sender.lock().get();
  std::uint64_t video_count = 0;
  for (bool open = true; open;) {
    auto item = co_await receiver.next();
    open = false;
    if (auto* binary = std::get_if<websocket::BinaryMessage>(&item)) {
      co_await handle_binary(state, binary->bytes, video_count);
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
