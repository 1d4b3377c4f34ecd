#pragma once

#include "support/child_process.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane_viewer_lib::testing {

// The independent agent-side cipher of tests/support/e2e_peer.mjs, run under Node with only
// Node's built-in crypto. Finds the script through KV_SOURCE_DIR (set by CTest).
class NodeE2EPeer {
 public:
  // Throws std::runtime_error when KV_SOURCE_DIR is unset or the script does not answer.
  NodeE2EPeer();

  const std::vector<std::uint8_t>& public_key() const { return public_key_; }
  // Derives the session key from our public key; false when the peer refuses it.
  bool agree(std::span<const std::uint8_t> our_public_key);
  std::vector<std::uint8_t> seal(std::uint64_t counter, std::span<const std::uint8_t> plaintext);
  // The plaintext, or nothing when the peer cannot open the envelope.
  std::optional<std::vector<std::uint8_t>> open(std::span<const std::uint8_t> envelope);
  // From now on seals agent to viewer and opens viewer to agent with their own keys.
  bool use_directional_keys();

  // Known-answer checks, independent of any session: the three HKDF keys of a shared secret
  // (one key, viewer to agent, agent to viewer), as hex; and the verification code of two keys.
  std::vector<std::string> derive_keys(std::span<const std::uint8_t> shared_secret);
  // One envelope under a given 32-byte key (hex), as an agent's author would compute a vector.
  std::vector<std::uint8_t> seal_with(std::string_view key_hex, std::uint64_t counter,
                                      std::span<const std::uint8_t> plaintext);
  std::string verification_code(std::span<const std::uint8_t> viewer_public_key,
                                std::span<const std::uint8_t> agent_public_key);

 private:
  std::string ask(const std::string& request);

  ChildProcess node_;
  std::vector<std::uint8_t> public_key_;
};

}  // namespace kelvane_viewer_lib::testing
