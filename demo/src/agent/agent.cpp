/*
 * Keeps one control connection to the server and, for each session announced on it, joins that
 * session over a separate connection. The coroutines run on one executor and share the session map
 * and the id of the latest session, which an empty id looks up. An ended session stays in the map
 * until a later join sweeps it out, and the latest one stays even when closed, so it can still be
 * queried.
 */
#include "agent/agent.h"

#include "log/log.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <nlohmann/json.hpp>

namespace kelvane_demo::agent {

namespace asio = boost::asio;

namespace {

spdlog::logger& logger() {
  static auto& instance = kelvane_viewer_lib::log::target("kelvane_demo::agent::agent");
  return instance;
}

// Escapes everything but unreserved characters, so a value cannot split the query: "a&b" becomes
// "a%26b".
std::string encoded(std::string_view value) {
  return boost::urls::encode(value, boost::urls::unreserved_chars);
}

}  // namespace

Agent::Agent(asio::any_io_executor executor, AgentOptions options, BehaviourFactory behaviour)
    : executor_(executor),
      options_(std::move(options)),
      behaviour_(std::move(behaviour)),
      recorder_(executor, options_.record) {}

void Agent::start() { asio::co_spawn(executor_, keep_control_connection(), asio::detached); }

std::shared_ptr<AgentSession> Agent::session(std::string_view session_id) const {
  // Before the first session the latest id is empty too, and since no session is stored under an
  // empty id, the result is null.
  auto found = sessions_.find(session_id.empty() ? std::string_view(latest_session_) : session_id);
  return found == sessions_.end() ? nullptr : found->second;
}

void Agent::file_controls_changed() {
  for (const auto& [id, session] : sessions_) {
    if (auto transfers = session->file_transfers()) transfers->controls_changed();
  }
}

std::string Agent::target(std::string_view session_id) const {
  std::string target = "/ws/agent?machine_id=" + encoded(options_.machine_id) +
                       "&agent_key=" + encoded(options_.agent_key);
  if (!session_id.empty()) target += "&session_id=" + encoded(session_id);
  return target;
}

asio::awaitable<void> Agent::keep_control_connection() {
  asio::steady_timer pause(executor_);
  for (;;) {
    try {
      auto control = co_await net::connect_ws(options_.server, target(""));
      logger().info("Agent control connection open for machine {}", options_.machine_id);
      while (auto message = co_await control->receive()) {
        if (!message->text) continue;
        // With exceptions off, malformed text gives a discarded value that is not an object, so it
        // is skipped and the connection stays up.
        auto notice = nlohmann::json::parse(message->data, nullptr, false);
        if (!notice.is_object() || notice.value("type", "") != "session") continue;
        const std::string session_id = notice.value("session_id", "");
        // Spawned rather than awaited, so further notices are read while this session is still
        // connecting.
        if (!session_id.empty()) asio::co_spawn(executor_, open_session(session_id), asio::detached);
      }
      logger().warn("Agent control connection lost ({})", control->end_reason());
    } catch (const std::exception& error) {
      logger().warn("Agent cannot reach the server: {}", error.what());
    }
    // Reached after a lost connection and after a failed attempt alike, so a server that refuses
    // at once is not hammered. The wait lies outside the try block; as_tuple makes it return its
    // error, where a throw would end the loop for good.
    pause.expires_after(std::chrono::seconds(1));
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<void> Agent::open_session(std::string session_id) {
  try {
    auto link = co_await net::connect_ws(options_.server, target(session_id));
    files::FileTransferSetup files{.enabled = options_.file_transfer,
                                   .folder = options_.receive_folder,
                                   .controls = &file_controls_,
                                   .hashing = hashing_.get_executor()};
    auto session = std::make_shared<AgentSession>(session_id, link, recorder_, options_.protocol_version,
                                                  std::move(files));
    // A second notice for the same id replaces the session. The old one's read coroutine holds its
    // own reference, so it can still record its end after leaving the map.
    if (auto old = sessions_.find(session_id); old != sessions_.end()) {
      old->second->close(net::CloseMode::kCloseFrame);
    }
    sessions_[session_id] = session;
    latest_session_ = session_id;
    // Sessions that ended long ago are forgotten; their logs stay in the recorder.
    std::erase_if(sessions_, [&](const auto& entry) {
      return entry.first != latest_session_ && !entry.second->is_open();
    });
    // The flag is read at this point, so a change to it affects only sessions that have not
    // started yet.
    session->start(send_key_at_once, behaviour_);
  } catch (const std::exception& error) {
    logger().warn("Agent cannot join session {}: {}", session_id, error.what());
  }
}

}  // namespace kelvane_demo::agent
