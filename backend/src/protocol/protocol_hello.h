#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelvane_viewer_lib::protocol {

// The version offer and its answer, both sealed: type 0x20, the version (1 byte) and flags
// (1 byte, 0). The viewer offers version 2 once keyed; an agent that speaks it answers with the
// same three bytes and both then give each direction its own key.
inline constexpr std::uint8_t kProtocolHello = 0x20;
inline constexpr std::uint8_t kDirectionalKeysVersion = 2;

struct ProtocolHello {
  std::uint8_t version = 0;
  std::uint8_t flags = 0;
};

std::vector<std::uint8_t> build_protocol_hello(ProtocolHello hello);
// Nothing unless the message starts with 0x20 and has at least the version and flags bytes;
// bytes after them are left for later versions and not read.
std::optional<ProtocolHello> parse_protocol_hello(std::span<const std::uint8_t> message);

}  // namespace kelvane_viewer_lib::protocol
