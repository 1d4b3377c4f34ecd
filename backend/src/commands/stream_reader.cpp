#include "commands/stream_reader.h"

#include "commands/protocol_upgrade.h"
#include "commands/recording.h"
#include "commands/sound.h"
#include "log/log.h"
#include "picture/page_path_rules.h"
#include "picture/video_route.h"
#include "protocol/media_messages.h"
#include "protocol/messages.h"
#include "protocol/file_transfer.h"
#include "protocol/protocol_hello.h"
#include "transfer/transfers.h"

#include <spdlog/logger.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <type_traits>
#include <variant>

namespace kelvane_viewer_lib::commands::stream {

namespace asio = boost::asio;
namespace pic = kelvane_viewer_lib::picture;
namespace websocket = net::websocket;

namespace {

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::commands::stream");
  return instance;
}

bool is_logged_video_frame(std::uint64_t count) {
  return count <= 3 || count % 100 == 0;
}

// What one reader task keeps: the shared state, its own connection's id and its video count.
struct Reader {
  session::SessionState state;
  session::ConnectionId connection;
  // This connection's figures: video that found its own queue full is counted here.
  std::shared_ptr<session::ConnectionFigures> figures;
  std::uint64_t video_count = 0;
  // This connection's files, once both ends said they take part.
  std::shared_ptr<transfer::Transfers> transfers;
};

bool is_key_frame(const session::Bytes& video) {
  const auto frame = protocol::parse_video_frame(video);
  return frame && frame->header.key_frame;
}

// The window decodes the picture itself: video goes to its decoder (and its recording), never to
// the page. Messages of a replaced connection go nowhere. False when the page draws the picture.
bool hand_to_window(const Reader& reader, session::Bytes& plaintext) {
  const auto route = pic::video_route();
  if (!route.native) return false;
  if (!reader.state.is_current(reader.connection)) return true;
  recording::record_video(plaintext, std::chrono::steady_clock::now());
  pic::count_window_video(plaintext.size());
  route.native->push(std::move(plaintext));
  return true;
}

// The page decodes the picture: the page path's rules decide what reaches its queue, and what
// they skip never does. A message that finds the queue full is a loss to them.
asio::awaitable<void> hand_to_page(Reader& reader, session::Bytes plaintext) {
  auto& rules = pic::page_path_rules();
  const auto now = std::chrono::steady_clock::now();
  if (!rules.video(reader.connection, plaintext, now)) co_return;
  const bool key_frame = is_key_frame(plaintext);
  if (co_await reader.state.push_frame(reader.connection, std::move(plaintext))) {
    if (key_frame) rules.key_frame_queued(reader.connection, now);
  } else if (reader.state.is_current(reader.connection)) {
    reader.figures->count_dropped_video();
    rules.queue_full(reader.connection, now);
  }
}

// The agent's answer to the version offer: under version 2 it answers key-frame requests, so the
// picture's rules may skip to a key frame sooner.
asio::awaitable<void> take_version_answer(Reader& reader, std::span<const std::uint8_t> plaintext) {
  const auto features = co_await handle_version_answer(reader.state, reader.connection, plaintext);
  if (!reader.state.is_current(reader.connection)) co_return;
  if ((features & protocol::kFeatureFileTransfer) && !reader.transfers) {
    reader.transfers = transfer::Transfers::start(reader.state, reader.connection);
    co_await reader.state.set_transfers(reader.connection, reader.transfers);
  }
  if (co_await reader.state.protocol_version() != protocol::kDirectionalKeysVersion) co_return;
  pic::page_path_rules().set_key_frames_on_request(reader.connection, true);
  if (auto* native = pic::video_route().native) native->set_key_frames_on_request(true);
}

// The window plays the sound itself (and records it beside the picture): the message does not go
// to the page. Without a sound server it is only recorded.
bool sound_to_window(const Reader& reader, const session::Bytes& plaintext) {
  auto* output = sound::sound_route();
  if (!output) return false;
  if (!reader.state.is_current(reader.connection)) return true;
  recording::record_audio(plaintext, std::chrono::steady_clock::now());
  output->play(plaintext, std::chrono::system_clock::now());
  return true;
}

// The window draws the remote cursor itself: the message goes there and not to the page.
bool cursor_to_window(const Reader& reader, const session::Bytes& plaintext) {
  auto* cursor = pic::video_route().cursor;
  if (!cursor) return false;
  if (!reader.state.is_current(reader.connection)) return true;
  auto update = protocol::parse_cursor_update(plaintext);
  if (!update) return true;
  if (update->shape_refused) {
    logger().warn("Cursor: the shape in a message of {} bytes cannot be read; the previous shape stays",
                  plaintext.size());
  }
  cursor->apply(*update);
  return true;
}

void log_dropped_from_replaced(std::size_t size) {
  logger().debug("Dropped a message of a replaced connection ({} bytes)", size);
}

asio::awaitable<void> handle_key_message(Reader& reader, std::span<const std::uint8_t> message) {
  auto agent_key = message.subspan(1);
  logger().info("E2E: Received agent public key ({} bytes)", agent_key.size());
  auto keying =
      co_await reader.state.derive_and_offer(reader.connection, agent_key, version_offer());
  switch (keying.outcome) {
    case session::KeyExchange::completed:
      logger().info("E2E: Key exchange complete - all traffic is now encrypted");
      break;
    case session::KeyExchange::replaced:
      // A newer connection started meanwhile; its cipher waits for its own agent's key.
      log_dropped_from_replaced(message.size());
      break;
    case session::KeyExchange::failed:
    case session::KeyExchange::no_cipher:
      logger().error("E2E: Key exchange failed!");
      break;
  }
  co_await send_version_offer(reader.state, std::move(keying.version_offer));
}

asio::awaitable<void> dispatch(Reader& reader, session::Bytes plaintext) {
  auto& state = reader.state;
  const auto from = reader.connection;
  switch (plaintext[0]) {
    case protocol::kVideoFrame:
      if (is_logged_video_frame(++reader.video_count)) {
        logger().info("Frame #{}: {} bytes", reader.video_count, plaintext.size());
      }
      if (hand_to_window(reader, plaintext)) break;
      co_await hand_to_page(reader, std::move(plaintext));
      break;
    case protocol::kAudioFrame:
      if (sound_to_window(reader, plaintext)) break;
      co_await state.push_frame(from, std::move(plaintext));
      break;
    case protocol::kClipboard:
      if (auto text = protocol::parse_clipboard(plaintext)) {
        logger().info("Remote clipboard: {} chars", protocol::utf8_length(*text));
        co_await state.set_clipboard_text(from, std::move(*text));
      }
      break;
    case protocol::kSystemStats:
      if (auto stats = protocol::parse_system_stats(plaintext)) {
        co_await state.set_system_stats(from, *stats);
      }
      break;
    case protocol::kProtocolHello:
      co_await take_version_answer(reader, plaintext);
      break;
    case protocol::kCursorUpdate:
      if (cursor_to_window(reader, plaintext)) break;
      co_await state.push_frame(from, std::move(plaintext));
      break;
    default:
      if (protocol::is_file_transfer_message(plaintext)) {
        // Files never reach the page; without both ends taking part they go nowhere.
        if (reader.transfers && state.is_current(from)) {
          co_await reader.transfers->handle(plaintext);
        } else {
          logger().debug("File transfer: dropped a message of type 0x{:02x}: not on this connection",
                         plaintext[0]);
        }
        break;
      }
      co_await state.push_frame(from, std::move(plaintext));
      break;
  }
}

asio::awaitable<void> handle_binary(Reader& reader, const session::Bytes& message) {
  // Once a newer connection has started, this one's messages belong to no session. The slots
  // check the owner again under their locks, for a start that happens meanwhile.
  if (!reader.state.is_current(reader.connection)) {
    log_dropped_from_replaced(message.size());
    co_return;
  }
  if (protocol::is_key_exchange(message)) {
    co_await handle_key_message(reader, message);
    co_return;
  }
  auto plaintext = co_await reader.state.decrypt_frame(reader.connection, message);
  if (!plaintext) {
    if (reader.state.is_current(reader.connection)) {
      logger().warn("E2E: Failed to decrypt ({} bytes)", message.size());
    } else {
      log_dropped_from_replaced(message.size());
    }
    co_return;
  }
  if (plaintext->empty()) co_return;
  co_await dispatch(reader, std::move(*plaintext));
}

// Reads until the connection ends: a close frame, a failure or the end of the stream.
asio::awaitable<void> read_until_end(Reader& reader, websocket::Receiver& receiver) {
  for (;;) {
    auto item = co_await receiver.next();
    if (auto* binary = std::get_if<websocket::BinaryMessage>(&item)) {
      co_await handle_binary(reader, binary->bytes);
    } else if (std::holds_alternative<websocket::TextMessage>(item)) {
      continue;
    } else if (std::holds_alternative<websocket::CloseFrame>(item)) {
      logger().info("WebSocket closed by server");
      co_return;
    } else if (auto* failure = std::get_if<websocket::ReceiveFailure>(&item)) {
      logger().error("WebSocket error: {}", failure->description);
      co_return;
    } else {
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<void> read_stream(session::SessionState state, websocket::Receiver receiver,
                                  session::ConnectionId connection,
                                  std::shared_ptr<session::ConnectionFigures> figures) {
  Reader reader{std::move(state), connection, std::move(figures), 0, nullptr};
  try {
    co_await read_until_end(reader, receiver);
  } catch (const std::exception& error) {
    // Whatever ends the task, the steps below still run: nothing may wait on a queue for ever.
    logger().error("Stream reader task failed: {}", error.what());
  }
  // The connection goes now, not when the coroutine frame does.
  { websocket::Receiver released = std::move(receiver); }
  // A recording of this connection is finished; lost when no newer one replaced it.
  recording::connection_ended(connection, reader.state.is_current(connection));
  co_await reader.state.end_connection(connection);
  logger().info("Stream reader task ended");
}

}  // namespace kelvane_viewer_lib::commands::stream
