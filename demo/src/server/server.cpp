/*
 * Builds one server out of accounts, sessions, machines, relay, API routes and listener, and
 * decides who may connect. Plain requests go through handle(), WebSocket requests through
 * upgrade(), which returns either a refusal or a callback that later gives the open link to the
 * relay. When a state file is set, it is loaded before the demo account is looked up, and from
 * then on the change callbacks rewrite it whole.
 */
#include "server/server.h"

#include "log/log.h"
#include "server/state_file.h"
#include "util/target.h"

#include <openssl/crypto.h>
#include <spdlog/logger.h>

namespace kelvane_demo::server {

namespace asio = boost::asio;

namespace {

UpgradeDecision refuse(unsigned status, std::string_view message) {
  return UpgradeDecision{status, json_error(status, message).body, {}};
}

// The sizes must match before CRYPTO_memcmp runs, because it reads a.size() bytes from both sides.
// Its running time does not depend on where the contents differ.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// Members are built in the order the class declares them, so the pool, accounts, machines and
// sessions exist before the relay and API routes that take references to them.
Server::Server(asio::io_context& io, ServerOptions options)
    : options_(std::move(options)),
      hash_pool_(1),
      machines_(options_.machine_count),
      relay_(io.get_executor(), machines_),
      api_(accounts_, machines_, sessions_, hash_pool_.get_executor(), options_.password_iterations),
      listener_(io, options_.listen, options_.tls, *this) {
  if (!options_.state_file.empty()) keep_state_in_file();
  // A restored demo account keeps its stored password; otherwise the configured one is set.
  if (!accounts_.find_by_username(options_.demo_user)) {
    accounts_.add(options_.demo_user, options_.demo_email,
                  hash_password(options_.demo_password, options_.password_iterations));
  }
}

void Server::keep_state_in_file() {
  try {
    if (auto state = read_state_file(options_.state_file)) {
      accounts_.restore(state->at("accounts"));
      // A missing "accounts" or "sessions" entry makes at() throw and so stops the start, while a
      // file without "machines" loads as an empty object.
      sessions_.restore(state->at("sessions"));
      machines_.restore(state->value("machines", nlohmann::json::object()));
    }
  } catch (const std::exception& error) {
    throw StateFileError(options_.state_file + ": " + error.what());
  }
  // Set only after restoring, so that no change made while loading can write a partly restored
  // state over the file.
  accounts_.on_change = [this] { save_state(); };
  sessions_.on_change = [this] { save_state(); };
  machines_.on_change = [this] { save_state(); };
  // This first write finds an unwritable path at start, where it is fatal; a failure in
  // save_state() later is only logged and the server goes on.
  if (auto failure = write_state_file(options_.state_file, {{"accounts", accounts_.saved()},
                                                            {"sessions", sessions_.saved()},
                                                            {"machines", machines_.saved()}})) {
    throw StateFileError(*failure);
  }
}

void Server::save_state() {
  static auto& logger = kelvane_viewer_lib::log::target("kelvane_demo::server");
  if (auto failure = write_state_file(options_.state_file, {{"accounts", accounts_.saved()},
                                                            {"sessions", sessions_.saved()},
                                                            {"machines", machines_.saved()}})) {
    logger.warn("State not saved: {}", *failure);
  }
}

Server::~Server() {
  // stop() drops queued work and join() waits for what is running. Both come before any member is
  // destroyed, so no pool thread outlives the objects it may use.
  hash_pool_.stop();
  hash_pool_.join();
}

void Server::start() { listener_.start(); }

std::string Server::base_url() const {
  const auto endpoint = local_endpoint();
  const auto address = endpoint.address();
  // An IPv6 address needs brackets to keep its colons apart from the port: ::1 with port 8080
  // gives [::1]:8080.
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return std::string(options_.tls ? "https://" : "http://") + host + ":" +
         std::to_string(endpoint.port());
}

asio::awaitable<net::HttpResponse> Server::handle(net::HttpRequest request) {
  if (auto answer = co_await api_.handle(request)) co_return *answer;
  if (extra_routes_) {
    if (auto answer = co_await extra_routes_(request)) co_return *answer;
  }
  co_return json_error(404, "Not found");
}

UpgradeDecision Server::upgrade(const net::HttpRequest& request) {
  auto target = util::parse_target(request.target);
  if (!target) return refuse(400, "Bad request target");
  if (target->path == "/ws/viewer") {
    return viewer_upgrade(target->param("session_id"), target->param("token"));
  }
  if (target->path == "/ws/agent") {
    return agent_upgrade(target->param("machine_id"), target->param("agent_key"),
                         target->param("session_id"));
  }
  return refuse(404, "Not found");
}

UpgradeDecision Server::viewer_upgrade(const std::string& session_id, const std::string& token) {
  const User* user = accounts_.user_for_token(token);
  if (!user) return refuse(401, "Unauthorized");
  const Session* session = sessions_.find(session_id);
  // An unknown session and someone else's session look the same from outside.
  if (!session || session->owner_user_id != user->id) return refuse(403, "Forbidden");
  if (!relay_.agent_connected(session->machine_id)) return refuse(409, "Machine is offline");
  // The callback runs after this function has returned, so it holds its own copy and not a pointer
  // into the session map.
  Session copy = *session;
  return UpgradeDecision{0, {}, [this, copy](std::shared_ptr<net::WsLink> link) {
                           relay_.attach_viewer(copy, std::move(link));
                         }};
}

UpgradeDecision Server::agent_upgrade(const std::string& machine_id, const std::string& agent_key,
                                      const std::string& session_id) {
  const Machine* machine = machines_.find(machine_id);
  // A machine with an empty key has to be refused explicitly: same_secret() finds two empty
  // strings equal. All three failures give the same 401.
  if (!machine || machine->agent_key.empty() || !same_secret(machine->agent_key, agent_key)) {
    return refuse(401, "Unauthorized");
  }
  // Without a session id, this is the machine's control connection.
  if (session_id.empty()) {
    return UpgradeDecision{0, {}, [this, machine_id](std::shared_ptr<net::WsLink> link) {
                             relay_.attach_agent_control(machine_id, std::move(link));
                           }};
  }
  if (!relay_.awaits_agent(session_id, machine_id)) return refuse(409, "No viewer waits for this session");
  return UpgradeDecision{0, {}, [this, session_id](std::shared_ptr<net::WsLink> link) {
                           relay_.attach_agent_session(session_id, std::move(link));
                         }};
}

}  // namespace kelvane_demo::server
