/*
 * Packs a protocol version and flags into a three-byte message and reads them back, leaving the
 * caller to judge their values.
 */
#include "protocol/protocol_hello.h"

namespace kelvane_viewer_lib::protocol {

std::vector<std::uint8_t> build_protocol_hello(ProtocolHello hello) {
  return {kProtocolHello, hello.version, hello.flags};
}

std::optional<ProtocolHello> parse_protocol_hello(std::span<const std::uint8_t> message) {
  if (message.size() < 3 || message[0] != kProtocolHello) return std::nullopt;
  return ProtocolHello{message[1], message[2]};
}

}  // namespace kelvane_viewer_lib::protocol
