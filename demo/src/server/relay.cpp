/*
 * Joins a viewer's WebSocket to an agent's for one session and copies binary messages both ways.
 * An agent keeps one control connection per machine; when a viewer attaches, the session id is
 * posted there and a pairing waits for the agent to open a second connection for that session.
 * Each direction is a coroutine looping over receive, and both loops, the deadline and a lost
 * control connection all finish through end(). The maps and pairings have no lock, so calls and
 * coroutines must not run at the same time.
 */
#include "server/relay.h"

#include "log/log.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>

namespace kelvane_demo::server {

namespace asio = boost::asio;
using net::CloseMode;
using net::WsLink;
using net::WsMessage;

namespace {

spdlog::logger& logger() {
  static auto& instance = kelvane_viewer_lib::log::target("kelvane_demo::server::relay");
  return instance;
}

// What a viewer may send before its agent connection exists (its key message, early input).
constexpr std::size_t kMaxPendingBytes = 16 * 1024 * 1024;
constexpr auto kAgentAnswerTime = std::chrono::seconds(15);

}  // namespace

// Shared by the map, the two copying loops and the deadline handler, so it can outlive its map
// entry. The ended flag tells the remaining holders to stop.
struct Relay::Pairing {
  Pairing(asio::any_io_executor executor) : agent_deadline(executor) {}

  std::uint64_t serial = 0;
  std::string session_id;
  std::string machine_id;
  std::shared_ptr<WsLink> viewer;
  // Null until the agent joins; viewer messages go to the pending queue while it is.
  std::shared_ptr<WsLink> agent;
  std::deque<WsMessage> pending;
  std::size_t pending_bytes = 0;
  asio::steady_timer agent_deadline;
  bool ended = false;
  // Test control switches.
  bool silent_to_viewer = false;
  bool silent_to_agent = false;
  bool stalled = false;
  bool keep_viewer_when_replaced = false;
};

Relay::Relay(asio::any_io_executor executor, Machines& machines)
    : executor_(std::move(executor)), machines_(machines) {}

Relay::~Relay() = default;

bool Relay::agent_connected(std::string_view machine_id) const {
  return controls_.contains(machine_id);
}

// True only between a viewer attaching and its agent joining. The machine must match as well, so
// an agent for one machine is not expected in another machine's session.
bool Relay::awaits_agent(std::string_view session_id, std::string_view machine_id) const {
  auto found = pairings_.find(session_id);
  return found != pairings_.end() && !found->second->ended && !found->second->agent &&
         found->second->machine_id == machine_id;
}

void Relay::attach_agent_control(std::string machine_id, std::shared_ptr<WsLink> link) {
  // The old link's loop will later find a different link in the map and leave without marking the
  // machine offline. Running sessions therefore survive a reconnect of the control connection.
  if (auto old = controls_.find(machine_id); old != controls_.end()) {
    old->second->close(CloseMode::kCloseFrame);
  }
  controls_[machine_id] = link;
  machines_.set_online(machine_id, true);
  logger().info("Agent connected for machine {}", machine_id);

  asio::co_spawn(
      executor_,
      [this, machine_id, link]() -> asio::awaitable<void> {
        while (co_await link->receive()) {
          // The agent sends nothing on its control connection yet; whatever comes is ignored.
        }
        auto current = controls_.find(machine_id);
        if (current == controls_.end() || current->second != link) co_return;  // replaced
        controls_.erase(current);
        machines_.set_online(machine_id, false);
        logger().info("Agent disconnected for machine {} ({})", machine_id, link->end_reason());
        // Collected first because end() erases from the map, which would invalidate the iterator
        // of the loop above.
        std::vector<std::shared_ptr<Pairing>> orphans;
        for (auto& [id, pairing] : pairings_) {
          if (pairing->machine_id == machine_id) orphans.push_back(pairing);
        }
        for (auto& pairing : orphans) end(pairing, "agent offline");
      },
      asio::detached);
}

void Relay::attach_viewer(const Session& session, std::shared_ptr<WsLink> link) {
  if (auto old = pairings_.find(session.id); old != pairings_.end()) {
    // A copy of the pointer, since end() erases the map entry that the iterator refers to.
    auto replaced = old->second;
    // The hold is tried only when the switch is set. If the link cannot hold, the old viewer is
    // closed like any other replaced one.
    const bool keep = replaced->keep_viewer_when_replaced && replaced->viewer->hold(true, false);
    if (keep) kept_viewers_[session.id] = replaced->viewer;
    end(replaced, "replaced by a newer viewer connection", !keep);
  }
  auto pairing = std::make_shared<Pairing>(executor_);
  pairing->serial = next_serial_++;
  pairing->session_id = session.id;
  pairing->machine_id = session.machine_id;
  pairing->viewer = link;
  // Registered before the agent check, so that end() finds and removes it in the offline case too.
  pairings_[session.id] = pairing;
  latest_session_ = session.id;
  logger().info("Viewer connected to session {}", session.id);

  auto control = controls_.find(session.machine_id);
  if (control == controls_.end()) {
    end(pairing, "agent offline");
    return;
  }
  nlohmann::json notice = {{"type", "session"}, {"session_id", session.id}};
  const std::string text = notice.dump();
  control->second->post(WsMessage{net::Bytes(text.begin(), text.end()), true});

  // Viewer to agent: held back until the agent's session connection exists.
  asio::co_spawn(
      executor_,
      [this, pairing]() -> asio::awaitable<void> {
        while (auto message = co_await pairing->viewer->receive()) {
          if (pairing->ended) break;
          if (message->text) continue;  // only binary messages belong to the stream
          if (pairing->silent_to_agent) continue;
          if (pairing->agent) {
            // The next message is not taken until this send finishes, which keeps the viewer's
            // messages in order.
            co_await pairing->agent->send(std::move(*message));
            continue;
          }
          // Counted before the check, so a message that goes over the limit is never queued. With
          // 10 MiB waiting, another 7 MiB ends the session, while exactly 16 MiB in all is still
          // accepted.
          pairing->pending_bytes += message->data.size();
          if (pairing->pending_bytes > kMaxPendingBytes) {
            end(pairing, "too much sent before the agent answered");
            break;
          }
          pairing->pending.push_back(std::move(*message));
        }
        // Also reached after a break, when the pairing has already ended; the call then does
        // nothing and the first reason stays the logged one.
        end(pairing, "viewer left (" + pairing->viewer->end_reason() + ")");
      },
      asio::detached);

  pairing->agent_deadline.expires_after(kAgentAnswerTime);
  pairing->agent_deadline.async_wait([this, pairing](boost::system::error_code ec) {
    // Cancelling the timer arrives here as an error. The agent is checked too, because a timer
    // that has already fired can no longer be cancelled and its handler may run just after the
    // agent joined.
    if (!ec && !pairing->agent) end(pairing, "the agent did not answer");
  });
}

void Relay::attach_agent_session(std::string session_id, std::shared_ptr<WsLink> link) {
  auto found = pairings_.find(session_id);
  // Covers an agent that comes after the session ended and a second agent for the same session;
  // the first one keeps its place.
  if (found == pairings_.end() || found->second->agent || found->second->ended) {
    link->close(CloseMode::kCloseFrame);
    return;
  }
  auto pairing = found->second;
  pairing->agent = link;
  pairing->agent_deadline.cancel();
  // Nothing in this function suspends, so the viewer's loop cannot slip a newer message in before
  // the queued ones are posted.
  for (auto& message : pairing->pending) link->post(std::move(message));
  pairing->pending.clear();
  pairing->pending_bytes = 0;
  logger().info("Agent joined session {}", session_id);

  // Agent to viewer.
  asio::co_spawn(
      executor_,
      [this, pairing]() -> asio::awaitable<void> {
        while (auto message = co_await pairing->agent->receive()) {
          if (pairing->ended) break;
          if (message->text) continue;
          // Silenced messages are read and dropped, not queued, so resuming does not bring them
          // back.
          if (pairing->silent_to_viewer) continue;
          co_await pairing->viewer->send(std::move(*message));
        }
        end(pairing, "agent left (" + pairing->agent->end_reason() + ")");
      },
      asio::detached);
}

void Relay::end(const std::shared_ptr<Pairing>& pairing, std::string_view why, bool close_viewer) {
  if (pairing->ended) return;
  // Set before the links are closed: closing makes the copying loops finish and call this method
  // again, and they must find the work done. Callers have to pass a pointer of their own, not the
  // map's element, because the erase below would destroy that one before the log line reads it.
  pairing->ended = true;
  pairing->agent_deadline.cancel();
  pairing->pending.clear();
  if (close_viewer) pairing->viewer->close(CloseMode::kCloseFrame);
  if (pairing->agent) pairing->agent->close(CloseMode::kCloseFrame);
  // Erases only its own entry, so a newer pairing under the same session id would be left in
  // place.
  if (auto current = pairings_.find(pairing->session_id);
      current != pairings_.end() && current->second == pairing) {
    pairings_.erase(current);
  }
  logger().info("Session {} relay ended: {}", pairing->session_id, why);
}

std::shared_ptr<Relay::Pairing> Relay::pairing_of(std::string_view session_id) const {
  // An empty id means the session that a viewer attached to last. If that one has ended, the
  // result is null; no older session is chosen instead.
  auto found = pairings_.find(session_id.empty() ? std::string_view(latest_session_) : session_id);
  return found == pairings_.end() ? nullptr : found->second;
}

bool Relay::close_viewer(std::string_view session_id, CloseMode mode) {
  auto pairing = pairing_of(session_id);
  if (!pairing) return false;
  // Only the viewer's link is closed here. The agent's side follows when the viewer's receive loop
  // stops and calls end().
  pairing->viewer->close(mode);
  return true;
}

Relay::Control Relay::apply_holds(Pairing& pairing) {
  // Passes both flags each time, so changing one switch keeps the other. When the link cannot
  // hold, the flags stay set and the copying loops still drop silenced messages.
  return pairing.viewer->hold(pairing.stalled, pairing.silent_to_viewer) ? Control::done
                                                                        : Control::not_supported;
}

Relay::Control Relay::silence(std::string_view session_id, bool to_viewer, bool to_agent) {
  auto pairing = pairing_of(session_id);
  if (!pairing) return Control::no_viewer;
  // Both directions are replaced together, so passing false for one lifts an earlier silence
  // there.
  pairing->silent_to_viewer = to_viewer;
  pairing->silent_to_agent = to_agent;
  logger().info("Session {} relay silenced (to viewer: {}, to agent: {})", pairing->session_id,
                to_viewer, to_agent);
  return apply_holds(*pairing);
}

Relay::Control Relay::stall(std::string_view session_id) {
  auto pairing = pairing_of(session_id);
  if (!pairing) return Control::no_viewer;
  pairing->stalled = true;
  logger().info("Session {} viewer reads stalled", pairing->session_id);
  return apply_holds(*pairing);
}

Relay::Control Relay::resume(std::string_view session_id) {
  auto pairing = pairing_of(session_id);
  if (!pairing) return Control::no_viewer;
  // Clears the three traffic switches but leaves the choice to keep a replaced viewer as it was.
  pairing->silent_to_viewer = pairing->silent_to_agent = pairing->stalled = false;
  logger().info("Session {} relay resumed", pairing->session_id);
  return apply_holds(*pairing);
}

Relay::Control Relay::keep_replaced_viewer(std::string_view session_id) {
  auto pairing = pairing_of(session_id);
  if (!pairing) return Control::no_viewer;
  // Holding reads is how the connection is kept; a link that cannot hold cannot be kept.
  if (!pairing->viewer->hold(false, false)) return Control::not_supported;
  pairing->keep_viewer_when_replaced = true;
  return Control::done;
}

bool Relay::send_late_key(std::string_view session_id, net::Bytes message) {
  auto found = kept_viewers_.find(session_id.empty() ? std::string_view(latest_session_) : session_id);
  if (found == kept_viewers_.end()) return false;
  auto link = found->second;
  // Removed before use, so each kept viewer gets one late message and a second call returns false.
  // The local pointer keeps the link alive until the close below.
  kept_viewers_.erase(found);
  link->post(WsMessage{std::move(message), false});
  // Reading again lets the closing handshake take the viewer's answer.
  link->hold(false, false);
  link->close(CloseMode::kCloseFrame);
  return true;
}

nlohmann::json Relay::describe() const {
  auto list = nlohmann::json::array();
  // Ended pairings have left the map and kept viewers live in another one, so neither is listed. A
  // session still waiting for its agent shows agent_connected as false.
  for (const auto& [id, pairing] : pairings_) {
    list.push_back({{"session_id", id},
                    {"machine_id", pairing->machine_id},
                    {"viewer_connected", pairing->viewer->is_open()},
                    {"agent_connected", pairing->agent && pairing->agent->is_open()},
                    {"silent_to_viewer", pairing->silent_to_viewer},
                    {"silent_to_agent", pairing->silent_to_agent},
                    {"stalled", pairing->stalled},
                    {"keeps_replaced_viewer", pairing->keep_viewer_when_replaced}});
  }
  return list;
}

}  // namespace kelvane_demo::server
