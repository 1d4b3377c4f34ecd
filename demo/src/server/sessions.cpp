#include "server/sessions.h"

#include "util/random.h"

namespace kelvane_demo::server {

const Session& Sessions::create(std::string owner_user_id, std::string machine_id) {
  Session session{util::random_uuid(), std::move(owner_user_id), std::move(machine_id)};
  std::string id = session.id;
  return sessions_.emplace(std::move(id), std::move(session)).first->second;
}

const Session* Sessions::find(std::string_view id) const {
  auto found = sessions_.find(id);
  return found == sessions_.end() ? nullptr : &found->second;
}

}  // namespace kelvane_demo::server
