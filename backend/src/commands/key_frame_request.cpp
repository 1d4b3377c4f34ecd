/*
 * Asks the agent for key frames, for the page and for callers inside the viewer, and keeps those
 * requests rare. Both ways in end in send_key_frame_request, which sends only on the
 * directional-keys version and only when the connection's shared figures grant the request. The
 * page awaits the result as true, false or an error text, while internal callers start a detached
 * task and learn nothing back.
 */
#include "commands/key_frame_request.h"

#include "log/log.h"
#include "protocol/protocol_hello.h"
#include "runtime/thread_pool.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <functional>

namespace kelvane_viewer_lib::commands::stream {

namespace asio = boost::asio;

namespace {

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::commands::stream");
  return instance;
}

// Holds the session state by value in its own coroutine frame, because send_key_frame_request
// takes it by reference and the spawning caller has long returned.
asio::awaitable<void> send_from_own_task(session::SessionState state, session::ConnectionId from,
                                         std::shared_ptr<session::ConnectionFigures> figures,
                                         protocol::KeyFrameReason reason) {
  co_await send_key_frame_request(state, from, std::move(figures), reason);
}

}  // namespace

void spawn_key_frame_request(session::SessionState state, session::ConnectionId from,
                             std::shared_ptr<session::ConnectionFigures> figures,
                             protocol::KeyFrameReason reason) {
  // Only a cheap look that claims nothing. Two callers may both pass it; the claim made in
  // send_key_frame_request decides between them.
  if (!figures->key_frame_request_due(session::ConnectionFigures::Clock::now())) return;
  asio::co_spawn(runtime::pool(), send_from_own_task(std::move(state), from, std::move(figures), reason),
                 asio::detached);
}

asio::awaitable<session::VersionedSend> send_key_frame_request(
    session::SessionState& state, std::optional<session::ConnectionId> from,
    std::shared_ptr<session::ConnectionFigures> figures, protocol::KeyFrameReason reason) {
  const auto request = protocol::build_key_frame_request(reason);
  // Handed to the send as its condition instead of being tested up front. The connection is
  // compared before the claim, so a request from an outdated connection returns early and does not
  // use up the interval of a valid one. The captures are references into this coroutine's frame,
  // which lives until the awaited send is done.
  const std::function<bool()> admit = [&] {
    if (from && !state.is_current(*from)) return false;
    return figures->claim_key_frame_request(session::ConnectionFigures::Clock::now());
  };
  auto outcome = co_await state.seal_and_send_on_version(protocol::kDirectionalKeysVersion,
                                                         request, admit);
  // Only a request that went out is counted. One that was not admitted leaves neither a count nor
  // a log line.
  if (outcome.sent) {
    figures->count_key_frame_request();
    logger().info("Asked the agent for a key frame (reason {})", static_cast<int>(reason));
  } else if (outcome.error) {
    logger().warn("Key-frame request not sent: {}", *outcome.error);
  }
  co_return outcome;
}

asio::awaitable<Outcome> request_key_frame(session::SessionState state, std::uint8_t reason) {
  if (reason > protocol::kLastKeyFrameReason) {
    co_return Outcome::failure(fmt::format(
        "invalid args `reason` for command `request_key_frame`: invalid value: integer `{}`, "
        "expected {}",
        reason, kKeyFrameReasonExpected));
  }
  auto figures = co_await state.connection_figures();
  if (!figures) co_return Outcome::success(false);
  // No `from` here: the page means whichever connection is current.
  auto outcome = co_await send_key_frame_request(state, std::nullopt, std::move(figures),
                                                 static_cast<protocol::KeyFrameReason>(reason));
  if (outcome.error) co_return Outcome::failure(*outcome.error);
  co_return Outcome::success(outcome.sent);
}

}  // namespace kelvane_viewer_lib::commands::stream
