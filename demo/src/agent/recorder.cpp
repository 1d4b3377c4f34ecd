/*
 * Keeps an in-memory log of events and lets coroutines wait for it to change. Every event goes
 * through add(), which numbers it, tallies its type, queues it and wakes the waiters; the two
 * message recorders call it first and then store the hex in the session's own log. Readers build
 * fresh JSON from these containers. Waking means cancelling a waiter's timer, after which wait()
 * tests its condition again.
 */
#include "agent/recorder.h"

#include "util/hex.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelvane_demo::agent {

namespace asio = boost::asio;

namespace {
// A long media session produces many input events; the oldest go first.
constexpr std::size_t kMaxEvents = 100000;
// Applies to each of a session's two lists. A full list takes no new messages, whereas the event
// queue drops its oldest.
constexpr std::size_t kMaxMessagesPerSession = 100000;
}  // namespace

struct Recorder::Waiter {
  asio::steady_timer timer;
};

Recorder::Recorder(asio::any_io_executor executor, bool enabled)
    : executor_(std::move(executor)), enabled_(enabled) {}

Recorder::~Recorder() = default;

void Recorder::add(std::string_view session_id, nlohmann::json event) {
  if (!enabled_) return;
  // Only a session without a log becomes the latest: after events from A, B and A again, B is
  // still the latest.
  if (!session_id.empty() && session_id != latest_session_ && !logs_.contains(session_id)) {
    logs_.emplace(std::string(session_id), SessionLog{});
    latest_session_ = std::string(session_id);
  }
  event["seq"] = next_seq_++;
  event["session_id"] = session_id;
  // The tally outlives trimming: after 100001 events of one type it says 100001, while the queue
  // holds 100000. A count for one session scans the queue and so misses dropped events.
  ++counts_[event["type"].get<std::string>()];
  events_.push_back(std::move(event));
  if (events_.size() > kMaxEvents) events_.pop_front();
  notify();
}

void Recorder::add_plaintext(std::string_view session_id, std::span<const std::uint8_t> plaintext) {
  if (!enabled_) return;
  std::string hex = util::to_hex(plaintext);
  // Waiters are woken before the log below grows, but cancelling a timer only queues their
  // resumption, so they see the finished log.
  add(session_id, {{"type", "received"}, {"hex", hex}});
  auto& log = logs_[std::string(session_id)].plaintexts;
  if (log.size() < kMaxMessagesPerSession) log.push_back(std::move(hex));
}

void Recorder::add_undecryptable(std::string_view session_id, std::span<const std::uint8_t> message) {
  if (!enabled_) return;
  std::string hex = util::to_hex(message);
  add(session_id, {{"type", "undecryptable"}, {"hex", hex}});
  auto& log = logs_[std::string(session_id)].undecryptable;
  if (log.size() < kMaxMessagesPerSession) log.push_back(std::move(hex));
}

nlohmann::json Recorder::events() const {
  auto list = nlohmann::json::array();
  for (const auto& event : events_) list.push_back(event);
  return list;
}

std::size_t Recorder::count(std::string_view type, std::string_view session_id) const {
  if (session_id.empty()) {
    auto found = counts_.find(type);
    return found == counts_.end() ? 0 : found->second;
  }
  std::size_t matching = 0;
  for (const auto& event : events_) {
    if (event["type"] == type && event["session_id"] == session_id) ++matching;
  }
  return matching;
}

nlohmann::json Recorder::events_of(std::string_view session_id) const {
  auto list = nlohmann::json::array();
  for (const auto& event : events_) {
    if (event["session_id"] == session_id) list.push_back(event);
  }
  return list;
}

const Recorder::SessionLog* Recorder::log_of(std::string_view session_id) const {
  auto found = logs_.find(session_id.empty() ? std::string_view(latest_session_) : session_id);
  return found == logs_.end() ? nullptr : &found->second;
}

nlohmann::json Recorder::received(std::string_view session_id) const {
  const SessionLog* log = log_of(session_id);
  return {{"session_id", session_id.empty() ? latest_session_ : std::string(session_id)},
          {"plaintexts", log ? log->plaintexts : std::vector<std::string>{}},
          {"undecryptable", log ? log->undecryptable : std::vector<std::string>{}}};
}

std::size_t Recorder::plaintext_count(std::string_view session_id) const {
  const SessionLog* log = log_of(session_id);
  return log ? log->plaintexts.size() : 0;
}

void Recorder::clear() {
  // next_seq_ is kept, so event numbers go on rising after a clear.
  events_.clear();
  counts_.clear();
  logs_.clear();
  latest_session_.clear();
  notify();
}

void Recorder::notify() {
  for (Waiter* waiter : waiters_) waiter->timer.cancel();
}

asio::awaitable<bool> Recorder::wait(const std::function<bool()>& satisfied,
                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Waiter waiter{asio::steady_timer(executor_)};
  waiters_.push_back(&waiter);
  bool result = false;
  for (;;) {
    // Tested before the deadline, so a timeout of 0 still gets one check.
    if (satisfied()) {
      result = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    waiter.timer.expires_at(deadline);
    // as_tuple returns the cancellation as a value; without it notify() would end the wait with an
    // exception.
    co_await waiter.timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  // The list holds the address of a local, so it must be unlinked before the coroutine ends.
  waiters_.remove(&waiter);
  co_return result;
}

}  // namespace kelvane_demo::agent
