#include "commands/stream.h"

#include "commands/base64.h"
#include "commands/key_frame_request.h"
#include "commands/recording.h"
#include "commands/sound.h"
#include "commands/rtt_probe.h"
#include "commands/stream_address.h"
#include "commands/stream_reader.h"
#include "log/log.h"
#include "net/websocket_client.h"
#include "picture/page_path_rules.h"
#include "picture/video_route.h"
#include "protocol/messages.h"
#include "runtime/thread_pool.h"
#include "session/spare_frames.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <spdlog/logger.h>

namespace kelvane_viewer_lib::commands::stream {

namespace asio = boost::asio;
namespace pic = kelvane_viewer_lib::picture;

namespace {

constexpr std::size_t kFrameQueueCapacity = 5;

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::commands::stream");
  return instance;
}

asio::awaitable<void> close_replaced(std::shared_ptr<session::StreamSender> replaced) {
  co_await replaced->send_close();
}

}  // namespace

asio::awaitable<Outcome> start_stream(session::SessionState state, std::string server_url,
                                              std::string token, std::string session_id) {
  const auto address = stream_address(server_url, session_id, token);
  logger().info("Connecting viewer WebSocket to: {}", address.for_logging);
  auto connected = co_await net::websocket::connect(address.url);
  if (auto* failure = std::get_if<net::websocket::ConnectFailure>(&connected)) {
    co_return Outcome::failure("WebSocket connection failed: " + failure->description);
  }
  logger().info("Viewer WebSocket connected");
  auto& halves = std::get<net::websocket::Halves>(connected);
  std::weak_ptr<net::websocket::Sender> pinger_sender = halves.sender;
  auto figures = std::make_shared<session::ConnectionFigures>();
  co_await halves.receiver.on_pong(rtt_pong_handler(figures));

  auto swap = co_await state.set_sender(std::move(halves.sender));
  // The connection this one replaces is closed, not left open to the server: its reader task
  // then ends by itself. The close is bounded by the client's close-handshake limit.
  if (swap.replaced) {
    asio::co_spawn(runtime::pool(), close_replaced(std::move(swap.replaced)), asio::detached);
  }
  const auto public_key = co_await state.init_crypto(swap.id);
  // The key message travels bare and goes out before anything else on this connection.
  if (auto error = co_await state.send_binary(protocol::build_key_exchange(public_key))) {
    co_return Outcome::failure("Failed to send key exchange: " + *error);
  }
  logger().info("E2E: Sent public key to agent ({} bytes)", public_key.size());

  co_await state.set_frame_channel(session::make_frame_channel(kFrameQueueCapacity), swap.id);
  co_await state.set_connection_figures(figures);
  // Sound queued for an earlier connection is not played.
  sound::session_ended();
  // The picture starts over with this connection, on the window's own decoder or the page's,
  // and asks for key frames on it.
  const auto ask = [state, id = swap.id, figures](protocol::KeyFrameReason reason) {
    spawn_key_frame_request(state, id, figures, reason);
  };
  pic::page_path_rules().begin_stream(swap.id, ask);
  if (auto route = pic::video_route(); route.native) {
    if (route.cursor) route.cursor->reset();
    route.native->begin_stream(ask);
  }
  asio::co_spawn(runtime::pool(),
                 read_stream(state, std::move(halves.receiver), swap.id, std::move(figures)),
                 asio::detached);
  // After the key message, so that it stays the first thing this connection sends.
  asio::co_spawn(runtime::pool(), ping_for_rtt(std::move(pinger_sender)), asio::detached);
  co_return Outcome::success();
}

asio::awaitable<Outcome> stop_stream(session::SessionState state) {
  // Leaving the screen finishes a recording (not lost: the page asked) and drops queued sound.
  recording::connection_ended(state.current_connection(), false);
  sound::session_ended();
  co_await state.close();
  co_return Outcome::success();
}

asio::awaitable<Outcome> send_input(session::SessionState state,
                                            std::vector<std::uint8_t> event_data) {
  // Input is never sent unsealed: without a shared key it is refused ("Encryption failed").
  if (auto error = co_await state.seal_and_send(event_data)) co_return Outcome::failure(*error);
  co_return Outcome::success();
}

asio::awaitable<Outcome> get_frame(session::SessionState state) {
  auto frame = co_await state.next_frame();
  if (!frame) co_return Outcome::success();
  auto text = encode_base64(*frame);
  // Its storage serves the next message the reader opens.
  session::spare_frames::give(std::move(*frame));
  co_return Outcome::success(std::move(text));
}

asio::awaitable<Outcome> get_remote_stats(session::SessionState state) {
  auto stats = co_await state.get_system_stats();
  if (!stats) co_return Outcome::success();
  co_return Outcome::success(session::to_json(*stats));
}

}  // namespace kelvane_viewer_lib::commands::stream
