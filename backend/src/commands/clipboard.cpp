#include "commands/clipboard.h"

#include "protocol/messages.h"

namespace kelvane_viewer_lib::commands::clipboard {

boost::asio::awaitable<Outcome> send_clipboard(session::SessionState state,
                                                       std::string text) {
  // Clipboard text is as private as input (it is often a password): without a shared key it is
  // refused rather than handed to the relay in the clear.
  if (auto error = co_await state.seal_and_send(protocol::build_clipboard(text))) {
    co_return Outcome::failure(*error);
  }
  co_return Outcome::success();
}

boost::asio::awaitable<Outcome> get_remote_clipboard(session::SessionState state) {
  auto text = co_await state.take_clipboard_text();
  if (!text) co_return Outcome::success();
  co_return Outcome::success(std::move(*text));
}

}  // namespace kelvane_viewer_lib::commands::clipboard
