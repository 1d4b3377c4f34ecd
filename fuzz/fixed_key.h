#pragma once

#include "crypto/secret_key.h"

namespace kelvane_viewer_lib::fuzz {

// The session key the envelope target opens with. The seed corpus is sealed under it, so the
// fuzzer starts from envelopes that authenticate and mutates from there.
inline crypto::SecretKey fixed_session_key() {
  crypto::SecretKey key;
  for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  return key;
}

}  // namespace kelvane_viewer_lib::fuzz
