/*
 * Answers the JSON account API: handle() chooses by path, checks the method and leaves paths
 * outside /api/ to its caller. Registration and login are coroutines that send the slow password
 * hashing to hash_executor_, so the network thread stays free for other requests. Because those
 * may change the accounts meanwhile, account state is looked up again after the wait. Listing
 * machines and creating sessions run without waiting, once the bearer token has led to a user.
 */
#include "server/api_routes.h"

#include "util/target.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

namespace kelvane_demo::server {

namespace asio = boost::asio;
using net::HttpRequest;
using net::HttpResponse;
using nlohmann::json;

namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

// The slow hashing steps as coroutines of their own, run on the hashing pool. (Named functions
// rather than capturing lambdas: g++ 12 mishandles capturing lambda temporaries inside a
// co_await expression.)
asio::awaitable<PasswordHash> hash_on_pool(std::string password, unsigned iterations) {
  co_return hash_password(password, iterations);
}

// Both arguments are copies, so the pool thread does not touch the account maps, which the network
// thread may be changing.
asio::awaitable<bool> verify_on_pool(PasswordHash stored, std::string password) {
  co_return verify_password(stored, password);
}

// The ordered JSON type keeps the keys in the order they were written instead of sorting them.
HttpResponse json_response(unsigned status, const nlohmann::ordered_json& body) {
  return HttpResponse{status, body.dump()};
}

// The string fields named, from a JSON object body; nothing when the body is not such an object.
std::optional<std::vector<std::string>> string_fields(const std::string& body,
                                                      std::initializer_list<const char*> names) {
  // The false argument turns off exceptions, so a syntax error comes back as a discarded value.
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  std::vector<std::string> values;
  // Values are returned in the order of the names, and callers pick them by position. A missing,
  // null or numeric field rejects the whole body; an empty string is accepted here and extra
  // fields are ignored.
  for (const char* name : names) {
    auto found = parsed.find(name);
    if (found == parsed.end() || !found->is_string()) return std::nullopt;
    values.push_back(found->get<std::string>());
  }
  return values;
}

}  // namespace

HttpResponse json_error(unsigned status, std::string_view message) {
  return json_response(status, {{"error", message}});
}

// The decoy is hashed once, here, with the iteration count new accounts get, so construction takes
// as long as one password hash.
ApiRoutes::ApiRoutes(Accounts& accounts, Machines& machines, Sessions& sessions,
                     asio::any_io_executor hash_executor, unsigned password_iterations)
    : accounts_(accounts),
      machines_(machines),
      sessions_(sessions),
      hash_executor_(std::move(hash_executor)),
      password_iterations_(password_iterations),
      decoy_(hash_password("decoy password", password_iterations)) {}

// The request is held by reference across the hashing wait, so the caller must keep it alive until
// the awaitable has finished.
asio::awaitable<std::optional<HttpResponse>> ApiRoutes::handle(const HttpRequest& request) {
  auto target = util::parse_target(request.target);
  // A target that cannot be parsed is also left to the caller, which sees an empty result rather
  // than an error response.
  if (!target || !target->path.starts_with("/api/")) co_return std::nullopt;
  const std::string& path = target->path;
  const bool post = request.method == "POST";
  const bool get = request.method == "GET";

  if (path == "/api/auth/register") {
    if (!post) co_return json_error(405, "Method not allowed");
    co_return co_await register_user(request);
  }
  if (path == "/api/auth/login") {
    if (!post) co_return json_error(405, "Method not allowed");
    co_return co_await login(request);
  }
  if (path == "/api/machines") {
    if (!get) co_return json_error(405, "Method not allowed");
    co_return list_machines(request);
  }
  if (path == "/api/sessions/create") {
    if (!post) co_return json_error(405, "Method not allowed");
    co_return create_session(request);
  }
  co_return json_error(404, "Not found");
}

// An absent header arrives as an empty string and fails the prefix test. "Bearer " with nothing
// after it gives an empty token, which user_for_token() refuses. The result points into the
// Accounts storage, so it is used at once and not kept.
const User* ApiRoutes::authorized_user(std::string_view authorization) const {
  if (!authorization.starts_with(kBearerPrefix)) return nullptr;
  return accounts_.user_for_token(authorization.substr(kBearerPrefix.size()));
}

asio::awaitable<HttpResponse> ApiRoutes::register_user(const HttpRequest& request) {
  auto fields = string_fields(request.body, {"username", "email", "password"});
  if (!fields) co_return json_error(400, "Expected a JSON object with username, email and password");
  auto [username, email, password] = std::tuple((*fields)[0], (*fields)[1], (*fields)[2]);
  if (auto problem = registration_problem(username, email, password)) {
    co_return json_error(400, *problem);
  }
  // Checked before hashing too, so that a name or email already taken does not cost a full
  // password hash.
  if (accounts_.username_taken(username)) co_return json_error(409, "Username already exists");
  if (accounts_.email_taken(email)) co_return json_error(409, "Email already registered");

  const unsigned iterations = password_iterations_;
  PasswordHash hash = co_await asio::co_spawn(hash_executor_, hash_on_pool(password, iterations),
                                              asio::use_awaitable);

  // Another registration may have taken the name while the hash was computed.
  if (accounts_.username_taken(username)) co_return json_error(409, "Username already exists");
  if (accounts_.email_taken(email)) co_return json_error(409, "Email already registered");
  // Nothing suspends between the second pair of checks and this call, so on the one network thread
  // no other registration can slip in between. This meets the demand of add() that the name is
  // free.
  const User& user = accounts_.add(username, email, std::move(hash));
  co_return json_response(201, {{"user_id", user.id}, {"username", user.username}});
}

asio::awaitable<HttpResponse> ApiRoutes::login(const HttpRequest& request) {
  auto fields = string_fields(request.body, {"username", "password"});
  if (!fields) co_return json_error(400, "Expected a JSON object with username and password");
  const std::string username = (*fields)[0];
  const std::string password = (*fields)[1];

  const User* user = accounts_.find_by_username(username);
  // For an unknown name the password is verified against the decoy, so the request still does the
  // hashing work and its duration does not give away that the account is missing.
  PasswordHash stored = user ? user->password : decoy_;
  const bool matches =
      co_await asio::co_spawn(hash_executor_, verify_on_pool(stored, password), asio::use_awaitable);

  user = accounts_.find_by_username(username);  // looked up again after the wait
  // Both conditions are needed: a password that happens to match the decoy must not sign in a user
  // who does not exist. The answer is the same in both cases, so it does not say which part was
  // wrong.
  if (!user || !matches) co_return json_error(401, "Invalid credentials");
  const std::string token = accounts_.issue_token(user->id);
  co_return json_response(200, {{"token", token}, {"user_id", user->id}, {"username", user->username}});
}

HttpResponse ApiRoutes::list_machines(const HttpRequest& request) const {
  if (!authorized_user(request.authorization)) return json_error(401, "Unauthorized");
  auto list = nlohmann::ordered_json::array();
  for (const Machine& machine : machines_.all()) {
    nlohmann::ordered_json entry;
    entry["id"] = machine.id;
    entry["machine_name"] = machine.name;
    // An unset value is written as null, so the key is present in every entry.
    entry["os_info"] = machine.os_info ? nlohmann::ordered_json(*machine.os_info) : nullptr;
    entry["is_online"] = machine.online;
    entry["last_seen"] = machine.last_seen ? nlohmann::ordered_json(*machine.last_seen) : nullptr;
    list.push_back(std::move(entry));
  }
  return json_response(200, list);
}

HttpResponse ApiRoutes::create_session(const HttpRequest& request) {
  // The checks go from caller to machine: 401 without a valid token, 400 for a bad body, 404 for
  // an unknown id, 409 for a machine that is offline.
  const User* user = authorized_user(request.authorization);
  if (!user) return json_error(401, "Unauthorized");
  auto fields = string_fields(request.body, {"machine_id"});
  if (!fields) return json_error(400, "Expected a JSON object with machine_id");
  const Machine* machine = machines_.find((*fields)[0]);
  if (!machine) return json_error(404, "Machine not found");
  if (!machine->online) return json_error(409, "Machine is offline");
  // No wait lies between the online check and this call, so the machine's state cannot change in
  // between on the network thread.
  const Session& session = sessions_.create(user->id, machine->id);
  return json_response(200, {{"session_id", session.id}});
}

}  // namespace kelvane_demo::server
