#include "commands/clipboard.h"

// Placeholder until the stream connection lands.
namespace kelvane_viewer_lib::commands::clipboard {

boost::asio::awaitable<bridge::Outcome> send_clipboard(session::SessionState, std::string) {
  co_return bridge::Outcome::failure("Not connected");
}
boost::asio::awaitable<bridge::Outcome> get_remote_clipboard(session::SessionState) {
  co_return bridge::Outcome::success();
}

}  // namespace kelvane_viewer_lib::commands::clipboard
