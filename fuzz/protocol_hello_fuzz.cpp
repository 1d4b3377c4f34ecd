// Feeds arbitrary plaintexts to the viewer as the agent's answer to its version offer: the 0x20
// reader, then, for a keyed viewer and agent, the switch the answer decides. Properties: the reader
// takes exactly the messages of type 0x20 with version and flags and builds them back to their
// first three bytes; only an answer of version 2 switches; after a switch each direction has its
// own key, counters start at 0 and a repeated envelope is refused; without one the shared key
// stays and a repeated envelope still opens.
#include "crypto/e2e_crypto.h"
#include "log/log.h"
#include "protocol/protocol_hello.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

using namespace kelvane_viewer_lib;
using crypto::E2ECrypto;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::uint64_t counter_of(const Bytes& envelope) {
  std::uint64_t counter = 0;
  for (int i = 0; i < 8; ++i) counter |= std::uint64_t{envelope[4 + i]} << (8 * i);
  return counter;
}

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log::target("kelvane_viewer_lib::crypto").set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> plaintext(data, size);
  const auto hello = protocol::parse_protocol_hello(plaintext);
  check(hello.has_value() == (size >= 3 && data[0] == protocol::kProtocolHello));
  if (hello) {
    const Bytes rebuilt = protocol::build_protocol_hello(*hello);
    check(std::equal(rebuilt.begin(), rebuilt.end(), data, data + 3));
  }

  E2ECrypto viewer{E2ECrypto::Role::viewer};
  E2ECrypto agent{E2ECrypto::Role::agent};
  check(viewer.derive_shared_key(agent.public_key()) && agent.derive_shared_key(viewer.public_key()));
  const auto offer = viewer.seal_version_offer(protocol::build_protocol_hello({2, 0}));
  check(offer && counter_of(*offer) == E2ECrypto::kOfferCounter);

  // The agent answers with the fuzzer's bytes, sealed under the shared key; the viewer opens them
  // and switches only on version 2, as its reader does.
  const auto answer = agent.encrypt(plaintext);
  check(answer.has_value());
  const auto opened = viewer.decrypt(*answer);
  check(opened && std::equal(opened->begin(), opened->end(), data, data + size));
  const bool switches = hello && hello->version == protocol::kDirectionalKeysVersion;
  if (switches) {
    check(agent.use_directional_keys());
    check(viewer.use_directional_keys());
  }
  check(viewer.protocol_version() == (switches ? 2 : 1));

  const auto sealed = viewer.encrypt(plaintext);
  check(sealed && counter_of(*sealed) == 0);
  check(agent.decrypt(*sealed).has_value());
  // Under version 2 the same envelope again is refused and the viewer cannot open its own
  // direction; under version 1 both still open.
  check(agent.decrypt(*sealed).has_value() != switches);
  check(viewer.decrypt(*sealed).has_value() != switches);
  return 0;
}
