// Opens arbitrary bytes as an envelope under a fixed key, then reads the plaintext the way the
// stream reader does.
#include "crypto/envelope.h"
#include "fixed_key.h"
#include "protocol/messages.h"
#include "session/remote_stats.h"

#include <cstdlib>
#include <span>

using namespace kelvane_viewer_lib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const crypto::SecretKey key = fuzz::fixed_session_key();
  const std::span<const std::uint8_t> envelope(data, size);

  const auto plaintext = crypto::open_envelope(key, envelope);
  if (!plaintext) return 0;
  if (plaintext->size() + crypto::kEnvelopeOverhead != size) std::abort();

  // GCM is deterministic: sealing the plaintext again under the nonce's counter must give back the
  // very same bytes whenever the nonce has the zero prefix we send.
  if (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 0) {
    std::uint64_t counter = 0;
    for (int i = 7; i >= 0; --i) counter = counter << 8 | data[4 + i];
    const auto again = crypto::seal_envelope(key, counter, *plaintext);
    if (!again || !std::equal(again->begin(), again->end(), data, data + size)) std::abort();
  }

  if (const auto text = protocol::parse_clipboard(*plaintext)) {
    if (text->size() + 5 > plaintext->size()) std::abort();
  }
  if (const auto stats = protocol::parse_system_stats(*plaintext)) {
    (void)session::to_json(*stats).dump();
  }
  return 0;
}
