/*
 * Lets the page's decoder report trouble and lets the page read how the picture stream is doing.
 * Failure and backlog reports go into the shared page-path rules, which keep the state between
 * calls and decide whether the decoder counts as behind. The state query reads the native path's
 * rules when that path exists and the page's otherwise, so reports do not show up in it while the
 * window decodes.
 */
#include "commands/picture_state.h"

#include "log/log.h"
#include "picture/page_path_rules.h"
#include "picture/video_route.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <chrono>

namespace kelvane_viewer_lib::commands::picture {
namespace {

namespace pic = kelvane_viewer_lib::picture;
using Clock = pic::StreamRules::Clock;

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::picture");
  return instance;
}

// Beyond any real backlog (a day in milliseconds, or chunks): keeps the conversions defined.
constexpr double kLargest = 86'400'000;

}  // namespace

boost::asio::awaitable<Outcome> report_decoder_failed(std::string message) {
  // The message is only logged; the rules are told just that a failure happened and when.
  logger().warn("Picture: the page's decoder failed ({}); waiting for a key frame", message);
  pic::page_path_rules().decoder_failed(Clock::now());
  co_return Outcome::success(true);
}

boost::asio::awaitable<Outcome> report_decoder_backlog(double waiting, double oldest_wait_ms) {
  // The bridge hands over finite numbers only.
  if (waiting < 0) co_return Outcome::failure("waiting must be a number of at least 0");
  if (oldest_wait_ms < 0) co_return Outcome::failure("oldest_wait_ms must be a number of at least 0");
  // Capped before the cast, because converting a double beyond the integer's range is undefined. A
  // value of 1e300 becomes 86,400,000, while 2.7 is cut to 2.
  const auto chunks = static_cast<std::size_t>(std::min(waiting, kLargest));
  // The cap also matters here: the clock counts in an integer type, and a huge number of
  // milliseconds would not fit it.
  const auto oldest_wait = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(std::min(oldest_wait_ms, kLargest)));
  const bool behind = pic::page_path_rules().decoder_backlog(chunks, oldest_wait, Clock::now());
  if (behind) {
    logger().debug("Picture: the page's decoder fell behind ({} waiting, the oldest for {} ms)", chunks,
                   oldest_wait_ms);
  }
  nlohmann::ordered_json answer;
  answer["behind"] = behind;
  co_return Outcome::success(std::move(answer));
}

boost::asio::awaitable<Outcome> get_picture_state() {
  const auto now = Clock::now();
  const auto route = pic::video_route();
  // The page's rules need the current time to work out a wait that is still running, so `now` is
  // passed to them.
  const pic::StreamRulesState state = route.native ? route.native->rules_state() : pic::page_path_rules().state(now);
  nlohmann::ordered_json answer;
  answer["waiting_for_key_frame"] = state.waiting_for_key_frame;
  answer["waited_ms"] = state.waited.count();
  answer["waits"] = state.waits;
  answer["skipped"] = state.skipped;
  answer["broken_chain"] = state.broken_chain;
  answer["behind"] = state.behind;
  answer["decoder_failures"] = state.decoder_failures;
  auto durations = nlohmann::ordered_json::array();
  for (const auto duration : state.wait_durations) durations.push_back(duration.count());
  answer["wait_durations_ms"] = std::move(durations);
  co_return Outcome::success(std::move(answer));
}

}  // namespace kelvane_viewer_lib::commands::picture
