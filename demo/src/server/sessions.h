#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace kelvane_demo::server {

struct Session {
  std::string id;
  std::string owner_user_id;
  std::string machine_id;
};

// Sessions created through the API; a session stays valid for the life of the server and may
// carry several viewer connections one after another.
class Sessions {
 public:
  const Session& create(std::string owner_user_id, std::string machine_id);
  const Session* find(std::string_view id) const;

  nlohmann::json saved() const;
  // Replaces the sessions with what saved() wrote; throws std::runtime_error when malformed.
  void restore(const nlohmann::json& saved);
  // Called after every new session.
  std::function<void()> on_change;

 private:
  std::map<std::string, Session, std::less<>> sessions_;
};

}  // namespace kelvane_demo::server
