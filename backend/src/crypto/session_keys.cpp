/*
 * Expands one shared secret into the three session keys, telling them apart only by the info
 * string given to HKDF. The result is all or nothing: the first failure stops the chain, and
 * SecretKey's destructor wipes the keys already derived.
 */
#include "crypto/session_keys.h"

#include "crypto/hkdf.h"

namespace kelvane_viewer_lib::crypto {
namespace {

std::span<const std::uint8_t> ascii(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<SessionKeys> derive_session_keys(
    std::span<const std::uint8_t, SecretKey::kSize> shared_secret) {
  SessionKeys keys;
  const auto salt = ascii(kKdfSalt);
  if (!hkdf_sha256(salt, shared_secret, ascii(kSharedKeyInfo), keys.shared.bytes) ||
      !hkdf_sha256(salt, shared_secret, ascii(kViewerToAgentInfo), keys.viewer_to_agent.bytes) ||
      !hkdf_sha256(salt, shared_secret, ascii(kAgentToViewerInfo), keys.agent_to_viewer.bytes)) {
    return std::nullopt;
  }
  return keys;
}

}  // namespace kelvane_viewer_lib::crypto
