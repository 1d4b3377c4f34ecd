#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane_demo::agent {

// What the agent saw, for the test control: an ordered event list over all sessions and, per
// session, the opened plaintexts and the messages it could not open. Keeps nothing when
// disabled. Used from the network thread only.
class Recorder {
 public:
  Recorder(boost::asio::any_io_executor executor, bool enabled);
  ~Recorder();

  bool enabled() const { return enabled_; }

  // `event` is a JSON object with at least "type"; "seq" and "session_id" are added.
  void add(std::string_view session_id, nlohmann::json event);
  void add_plaintext(std::string_view session_id, std::span<const std::uint8_t> plaintext);
  void add_undecryptable(std::string_view session_id, std::span<const std::uint8_t> message);

  nlohmann::json events() const;
  // Events of a type, over all sessions or in one.
  std::size_t count(std::string_view type, std::string_view session_id = {}) const;
  nlohmann::json events_of(std::string_view session_id) const;
  // {"session_id", "plaintexts": [hex…], "undecryptable": [hex…]} of a session (the latest
  // when empty).
  nlohmann::json received(std::string_view session_id) const;
  std::size_t plaintext_count(std::string_view session_id) const;
  std::string latest_session() const { return latest_session_; }
  void clear();

  // Waits until `satisfied()` holds (re-checked after every new event) or the time is up.
  boost::asio::awaitable<bool> wait(const std::function<bool()>& satisfied,
                                    std::chrono::milliseconds timeout);

 private:
  struct SessionLog {
    std::vector<std::string> plaintexts;
    std::vector<std::string> undecryptable;
  };
  const SessionLog* log_of(std::string_view session_id) const;
  void notify();

  boost::asio::any_io_executor executor_;
  bool enabled_;
  std::uint64_t next_seq_ = 1;
  std::deque<nlohmann::json> events_;
  std::map<std::string, std::size_t, std::less<>> counts_;
  std::map<std::string, SessionLog, std::less<>> logs_;
  std::string latest_session_;
  struct Waiter;
  std::list<Waiter*> waiters_;
};

}  // namespace kelvane_demo::agent
