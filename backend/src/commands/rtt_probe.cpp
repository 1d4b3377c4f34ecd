/*
 * Times round trips by letting the ping carry its own send time. ping_for_rtt sends the text made
 * by build_rtt_ping, and the pong handler parses the returned payload and subtracts the stamp from
 * the present time. Builder and parser must keep the same layout, and both times must come from
 * the same steady clock.
 */
#include "commands/rtt_probe.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <charconv>

namespace kelvane_viewer_lib::commands::stream {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kPrefix = "kv-rtt ";

std::int64_t steady_now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Takes a decimal number off the front of `text`, which is left untouched on failure. A leading
// space or plus sign, or a value too large for T, fails.
template <typename T>
bool read_number(std::string_view& text, T& value) {
  const auto* end = text.data() + text.size();
  auto [next, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || next == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(next - text.data()));
  return true;
}

}  // namespace

std::string build_rtt_ping(const RttPing& ping) {
  return fmt::format("{}{} {}", kPrefix, ping.sequence, ping.sent_at_us);
}

std::optional<RttPing> parse_rtt_ping(std::string_view payload) {
  if (!payload.starts_with(kPrefix)) return std::nullopt;
  payload.remove_prefix(kPrefix.size());
  RttPing ping;
  // "kv-rtt 7 1500" gives sequence 7 and stamp 1500; "kv-rtt 7 1500x" is refused because text
  // remains after the stamp.
  if (!read_number(payload, ping.sequence) || !payload.starts_with(' ')) return std::nullopt;
  payload.remove_prefix(1);
  if (!read_number(payload, ping.sent_at_us) || !payload.empty() || ping.sent_at_us < 0) {
    return std::nullopt;
  }
  return ping;
}

net::websocket::Receiver::PongHandler rtt_pong_handler(std::shared_ptr<session::ConnectionFigures> figures) {
  return [figures = std::move(figures)](std::string_view payload) {
    auto ping = parse_rtt_ping(payload);
    if (!ping) return;
    const auto elapsed = steady_now_us() - ping->sent_at_us;
    // A stamp from the future is no pong of this process.
    if (elapsed >= 0) figures->record_round_trip(elapsed);
  };
}

asio::awaitable<void> ping_for_rtt(std::weak_ptr<net::websocket::Sender> sender) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (std::uint64_t sequence = 1;; ++sequence) {
    {
      // The strong reference ends with this block, so the wait below does not keep the sender
      // alive and the next lock can find it gone.
      auto live = sender.lock();
      if (!live) co_return;
      // A failed ping means the connection is going; the reader task reports why.
      if (co_await live->send_ping(build_rtt_ping({sequence, steady_now_us()}))) co_return;
    }
    timer.expires_after(kRttPingInterval);
    // as_tuple hands back the wait's error as a value, so a cancelled wait does not throw out of
    // the loop.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace kelvane_viewer_lib::commands::stream
