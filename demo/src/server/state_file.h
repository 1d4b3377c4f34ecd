#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kelvane_demo::server {

// The file that carries accounts, sessions and machines across a restart (--state-file). It holds
// password hashes and token digests only, and is still readable by its owner alone (0600).

// What the file holds; nothing when it does not exist yet. Throws std::runtime_error when it
// cannot be read or is not a JSON object.
std::optional<nlohmann::json> read_state_file(const std::string& path);

// Writes the whole state to a temporary file beside it and renames that over the file, so a crash
// leaves the old or the new state, never half of one. The error text, or nothing.
std::optional<std::string> write_state_file(const std::string& path, const nlohmann::json& state);

}  // namespace kelvane_demo::server
