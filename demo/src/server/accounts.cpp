/*
 * Keeps accounts in three maps that lead from a token to its user: token digest to user id, id to
 * username, username to the User. Adding a user fills the last two and issuing a token the first;
 * both then call on_change if it is set. saved() and restore() carry the state to JSON and back,
 * with the id map rebuilt from the users. Passwords arrive already hashed.
 */
#include "server/accounts.h"

#include "util/hex.h"
#include "util/random.h"

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <stdexcept>

#include <algorithm>
#include <cctype>

namespace kelvane_demo::server {

namespace {

// A plain fast hash is enough because a token is 32 random bytes and cannot be guessed the way a
// password can. Having no salt also lets the digest serve directly as the map key.
std::string digest_of(std::string_view token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  return util::to_hex(digest);
}

std::string lower(std::string_view text) {
  std::string result(text);
  // The lambda takes unsigned char because tolower is undefined for the negative values that bytes
  // above 0x7F have where char is signed.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// Bytes from 0x80 up pass, so UTF-8 text is accepted.
bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

}  // namespace

// Lengths are counted in bytes. The email test only wants something on both sides of the first
// "@": "a@b" passes, "@b" fails with at == 0, and "a@" fails because at + 1 equals the size, 2.
std::optional<std::string> registration_problem(std::string_view username, std::string_view email,
                                                std::string_view password) {
  if (username.empty() || username.size() > 64 || has_control_character(username)) {
    return "Username must be 1 to 64 characters";
  }
  const auto at = email.find('@');
  if (email.size() > 254 || at == std::string_view::npos || at == 0 || at + 1 == email.size() ||
      has_control_character(email)) {
    return "Invalid email address";
  }
  if (password.size() < 8) return "Password must be at least 8 characters";
  if (password.size() > 1024) return "Password is too long";
  return std::nullopt;
}

bool Accounts::username_taken(std::string_view username) const {
  return users_by_name_.contains(username);
}

// Compares without regard to ASCII case and walks all users, as no map is keyed by email.
// Usernames, in contrast, must match exactly.
bool Accounts::email_taken(std::string_view email) const {
  const std::string wanted = lower(email);
  return std::any_of(users_by_name_.begin(), users_by_name_.end(),
                     [&](const auto& entry) { return lower(entry.second.email) == wanted; });
}

// The caller must have checked that the name is free: emplace keeps an existing entry and would
// return that older user. The returned reference stays valid as more users are added, because map
// nodes do not move, but not across restore().
const User& Accounts::add(std::string username, std::string email, PasswordHash password) {
  User user{util::random_uuid(), username, std::move(email), std::move(password)};
  user_name_by_id_[user.id] = username;
  const User& added = users_by_name_.emplace(std::move(username), std::move(user)).first->second;
  if (on_change) on_change();
  return added;
}

const User* Accounts::find_by_username(std::string_view username) const {
  auto found = users_by_name_.find(username);
  return found == users_by_name_.end() ? nullptr : &found->second;
}

// The caller receives the only clear copy of the token. Earlier tokens of the same user keep
// working, so several sign-ins can exist side by side.
std::string Accounts::issue_token(const std::string& user_id) {
  std::string token = util::random_hex(32);
  user_id_by_token_digest_[digest_of(token)] = user_id;
  if (on_change) on_change();
  return token;
}

const User* Accounts::user_for_token(std::string_view token) const {
  if (token.empty()) return nullptr;
  auto found = user_id_by_token_digest_.find(digest_of(token));
  if (found == user_id_by_token_digest_.end()) return nullptr;
  // A digest may name an id without a user, for instance when restored data lists the token but
  // not the account; that counts as no user.
  auto name = user_name_by_id_.find(found->second);
  return name == user_name_by_id_.end() ? nullptr : find_by_username(name->second);
}

}  // namespace kelvane_demo::server

namespace kelvane_demo::server {

nlohmann::json Accounts::saved() const {
  auto users = nlohmann::json::array();
  for (const auto& [name, user] : users_by_name_) {
    // Salt and digest are raw bytes, which a JSON string cannot carry as they are, hence the hex.
    users.push_back({{"id", user.id},
                     {"username", user.username},
                     {"email", user.email},
                     {"password",
                      {{"salt", util::to_hex(user.password.salt)},
                       {"digest", util::to_hex(user.password.digest)},
                       {"iterations", user.password.iterations}}}});
  }
  return {{"users", users}, {"token_digests", user_id_by_token_digest_}};
}

// Everything is parsed into local maps and moved into place only at the end, so malformed input
// throws and leaves the current accounts as they were. on_change is not called.
void Accounts::restore(const nlohmann::json& saved) {
  std::map<std::string, User, std::less<>> users;
  std::map<std::string, std::string, std::less<>> names;
  try {
    for (const auto& entry : saved.at("users")) {
      const auto& password = entry.at("password");
      auto salt = util::from_hex(password.at("salt").get<std::string>());
      auto digest = util::from_hex(password.at("digest").get<std::string>());
      if (!salt || !digest) throw std::runtime_error("a password hash is not hex");
      User user{entry.at("id").get<std::string>(), entry.at("username").get<std::string>(),
                entry.at("email").get<std::string>(),
                PasswordHash{std::move(*salt), std::move(*digest), password.at("iterations").get<unsigned>()}};
      names[user.id] = user.username;
      std::string name = user.username;
      users.emplace(std::move(name), std::move(user));
    }
    auto tokens = saved.at("token_digests").get<std::map<std::string, std::string, std::less<>>>();
    users_by_name_ = std::move(users);
    user_name_by_id_ = std::move(names);
    user_id_by_token_digest_ = std::move(tokens);
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error(std::string("accounts: ") + error.what());
  }
}

}  // namespace kelvane_demo::server
