#pragma once

#include "server/password_hash.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane_demo::server {

struct User {
  std::string id;
  std::string username;
  std::string email;
  PasswordHash password;
};

// Accounts and sign-in tokens, in memory. Tokens are kept only as their SHA-256, so neither a
// password nor a token is held in the clear. Used from the server's one network thread.
class Accounts {
 public:
  bool username_taken(std::string_view username) const;
  bool email_taken(std::string_view email) const;
  const User& add(std::string username, std::string email, PasswordHash password);
  const User* find_by_username(std::string_view username) const;

  // A new random token (32 bytes, hex) for the user.
  std::string issue_token(const std::string& user_id);
  // The user a token belongs to, or nothing.
  const User* user_for_token(std::string_view token) const;

  // Everything kept, as stored: password hashes and token digests, never a password or token.
  nlohmann::json saved() const;
  // Replaces everything kept with what saved() wrote; throws std::runtime_error when malformed.
  void restore(const nlohmann::json& saved);
  // Called after every change (a user added, a token issued).
  std::function<void()> on_change;

 private:
  std::map<std::string, User, std::less<>> users_by_name_;
  std::map<std::string, std::string, std::less<>> user_name_by_id_;
  std::map<std::string, std::string, std::less<>> user_id_by_token_digest_;
};

// Registration rules; the error text for the first rule broken, or nothing when all hold.
std::optional<std::string> registration_problem(std::string_view username, std::string_view email,
                                                std::string_view password);

}  // namespace kelvane_demo::server
