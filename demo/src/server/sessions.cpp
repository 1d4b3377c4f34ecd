/*
 * Keeps sessions in a map ordered by id and converts them to and from the JSON array that is
 * stored between runs. Creating one fires on_change, which restore() does not.
 */
#include "server/sessions.h"

#include "util/random.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace kelvane_demo::server {

const Session& Sessions::create(std::string owner_user_id, std::string machine_id) {
  Session session{util::random_uuid(), std::move(owner_user_id), std::move(machine_id)};
  // Copied first, because the session, its id included, is moved from in the emplace call.
  std::string id = session.id;
  const Session& created = sessions_.emplace(std::move(id), std::move(session)).first->second;
  // Runs after the insertion, so a callback that calls saved() sees the new session.
  if (on_change) on_change();
  return created;
}

nlohmann::json Sessions::saved() const {
  auto list = nlohmann::json::array();
  for (const auto& [id, session] : sessions_) {
    list.push_back({{"id", id}, {"owner_user_id", session.owner_user_id}, {"machine_id", session.machine_id}});
  }
  return list;
}

void Sessions::restore(const nlohmann::json& saved) {
  // Filled aside and swapped in at the end, so malformed input leaves the current sessions
  // untouched. Of entries with equal ids, the first is kept.
  std::map<std::string, Session, std::less<>> sessions;
  try {
    for (const auto& entry : saved) {
      Session session{entry.at("id").get<std::string>(), entry.at("owner_user_id").get<std::string>(),
                      entry.at("machine_id").get<std::string>()};
      std::string id = session.id;
      sessions.emplace(std::move(id), std::move(session));
    }
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error(std::string("sessions: ") + error.what());
  }
  sessions_ = std::move(sessions);
}

const Session* Sessions::find(std::string_view id) const {
  auto found = sessions_.find(id);
  return found == sessions_.end() ? nullptr : &found->second;
}

}  // namespace kelvane_demo::server
