#pragma once

#include "crypto/secret_key.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kelvane_viewer_lib::crypto {

// The agent derives the same keys from the same salt and infos.
inline constexpr std::string_view kKdfSalt = "harbormist-kv2-q8";
// Protocol version 1: one key for both directions.
inline constexpr std::string_view kSharedKeyInfo = "aes-256-gcm";
// Protocol version 2: each direction its own key.
inline constexpr std::string_view kViewerToAgentInfo = "aes-256-gcm viewer to agent";
inline constexpr std::string_view kAgentToViewerInfo = "aes-256-gcm agent to viewer";

// Every key a session can use, each HKDF-SHA256 over the X25519 shared secret with the same salt
// and its own info.
struct SessionKeys {
  SecretKey shared;
  SecretKey viewer_to_agent;
  SecretKey agent_to_viewer;
};

// Nothing when OpenSSL fails.
std::optional<SessionKeys> derive_session_keys(std::span<const std::uint8_t, SecretKey::kSize> shared_secret);

}  // namespace kelvane_viewer_lib::crypto
