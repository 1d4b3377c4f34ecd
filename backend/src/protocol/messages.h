#pragma once

#include "session/remote_stats.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane_viewer_lib::protocol {

// Stream message types: the first byte of every message (inside its envelope, but for the bare
// key messages).
enum MessageType : std::uint8_t {
  kVideoFrame = 0x01,
  kAudioFrame = 0x02,
  kCursorUpdate = 0x03,
  kMouseEvent = 0x04,
  kKeyEvent = 0x05,
  kKeyExchange = 0x06,
  kClipboard = 0x0A,
  kSystemStats = 0x0F,
  kStreamMode = 0x10,
};

using Bytes = std::vector<std::uint8_t>;

// A received binary message that is not empty and starts with 0x06 is a bare key message.
bool is_key_exchange(std::span<const std::uint8_t> message);
// Every byte after the type byte of a key message (empty when `message` is not one), handed to
// the cipher unchecked: a key of the wrong length makes the agreement fail.
std::span<const std::uint8_t> key_exchange_public_key(std::span<const std::uint8_t> message);
// 0x06 followed by the key bytes.
Bytes build_key_exchange(std::span<const std::uint8_t> public_key);
// 0x0A, UTF-8 byte length (u32 LE), the bytes.
Bytes build_clipboard(std::string_view text);
// Nothing when shorter than 6 bytes or 5 + n bytes, or when the text is not valid UTF-8.
std::optional<std::string> parse_clipboard(std::span<const std::uint8_t> message);
// Nothing when shorter than 25 bytes; cpu_percent = hundredths / 100.
std::optional<session::RemoteStats> parse_system_stats(std::span<const std::uint8_t> message);
Bytes build_system_stats(std::uint32_t cpu_hundredths, std::uint64_t mem_used_mb,
                         std::uint64_t mem_total_mb, std::uint32_t process_count);
// Number of characters (code points) of valid UTF-8 text; for other text, the bytes that are not
// continuation bytes.
std::size_t utf8_length(std::string_view text);

}  // namespace kelvane_viewer_lib::protocol
