#include "commands/stream.h"

// Placeholder until the stream connection lands.
namespace kelvane_viewer_lib::commands::stream {

boost::asio::awaitable<bridge::Outcome> start_stream(session::SessionState, std::string,
                                                     std::string, std::string) {
  co_return bridge::Outcome::failure("WebSocket connection failed: not implemented");
}
boost::asio::awaitable<bridge::Outcome> stop_stream(session::SessionState state) {
  co_await state.close();
  co_return bridge::Outcome::success();
}
boost::asio::awaitable<bridge::Outcome> send_input(session::SessionState state,
                                                   std::vector<std::uint8_t> event_data) {
  auto envelope = co_await state.encrypt_input(event_data);
  if (!envelope) co_return bridge::Outcome::failure("Encryption failed");
  if (auto error = co_await state.send_binary(*envelope)) co_return bridge::Outcome::failure(*error);
  co_return bridge::Outcome::success();
}
boost::asio::awaitable<bridge::Outcome> get_frame(session::SessionState) {
  co_return bridge::Outcome::success();
}
boost::asio::awaitable<bridge::Outcome> get_remote_stats(session::SessionState) {
  co_return bridge::Outcome::success();
}

}  // namespace kelvane_viewer_lib::commands::stream
