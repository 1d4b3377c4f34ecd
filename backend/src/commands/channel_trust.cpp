/*
 * Answers the page's questions about the secured channel from the session state. A value that is
 * not there yet becomes a successful null, not an error.
 */
#include "commands/channel_trust.h"

namespace kelvane_viewer_lib::commands::channel_trust {

boost::asio::awaitable<Outcome> get_verification_code(session::SessionState state) {
  auto code = co_await state.verification_code();
  if (!code) co_return Outcome::success();
  co_return Outcome::success(std::move(*code));
}

boost::asio::awaitable<Outcome> get_protocol_version(session::SessionState state) {
  const auto version = co_await state.protocol_version();
  if (!version) co_return Outcome::success();
  co_return Outcome::success(*version);
}

}  // namespace kelvane_viewer_lib::commands::channel_trust
