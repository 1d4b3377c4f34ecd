// Feeds arbitrary received messages to the key exchange: recognition by the first byte, then the
// agreement of a fresh cipher with whatever follows it.
#include "crypto/e2e_crypto.h"
#include "log/log.h"
#include "protocol/messages.h"

#include <spdlog/logger.h>

#include <cstdlib>
#include <span>

using namespace kelvane_viewer_lib;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One agreement line per input would drown the fuzzer's own output.
  log::target("kelvane_viewer_lib::crypto").set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> message(data, size);
  if (!protocol::is_key_exchange(message)) {
    if (!protocol::key_exchange_public_key(message).empty()) std::abort();
    return 0;
  }
  const auto peer_key = protocol::key_exchange_public_key(message);
  if (peer_key.size() + 1 != size) std::abort();

  crypto::E2ECrypto viewer;
  const bool keyed = viewer.derive_shared_key(peer_key);
  if (keyed && peer_key.size() != crypto::E2ECrypto::kPublicKeySize) std::abort();
  if (keyed != viewer.has_shared_key()) std::abort();
  // The private key is gone whatever the outcome.
  if (viewer.derive_shared_key(viewer.public_key())) std::abort();

  const std::uint8_t probe[] = {0x04, 1, 2, 3, 4, 0, 1, 0, 0};
  const auto envelope = viewer.encrypt(probe);
  if (envelope.has_value() != keyed) std::abort();
  if (envelope) {
    const auto opened = viewer.decrypt(*envelope);
    if (!opened || !std::equal(opened->begin(), opened->end(), std::begin(probe), std::end(probe))) {
      std::abort();
    }
  }
  return 0;
}
