/*
 * Recognises, builds and parses the key, clipboard and system statistics messages. The parsers
 * check the type byte with has_type(), then compare the size with the layout before they trust any
 * offset, and return nothing for a message that does not fit. Key bytes pass through as they are,
 * while clipboard text must be valid UTF-8 to be accepted on the way in. No state is kept between
 * calls.
 */
#include "protocol/messages.h"

#include "protocol/little_endian.h"
#include "protocol/utf8.h"

#include <limits>
#include <stdexcept>

namespace kelvane_viewer_lib::protocol {
namespace {

constexpr std::size_t kClipboardHeaderSize = 5;       // type, u32 length
constexpr std::size_t kSystemStatsSize = 25;          // type, u32, u64, u64, u32

// The test for an empty message guards the read of its first byte.
bool has_type(std::span<const std::uint8_t> message, MessageType type) {
  return !message.empty() && message[0] == type;
}

}  // namespace

bool is_key_exchange(std::span<const std::uint8_t> message) { return has_type(message, kKeyExchange); }

// The result points into `message` and lasts no longer than that buffer. A key message with
// nothing after its type byte also gives an empty span, so emptiness alone does not tell the two
// cases apart.
std::span<const std::uint8_t> key_exchange_public_key(std::span<const std::uint8_t> message) {
  return is_key_exchange(message) ? message.subspan(1) : std::span<const std::uint8_t>{};
}

Bytes build_key_exchange(std::span<const std::uint8_t> public_key) {
  Bytes message;
  message.reserve(1 + public_key.size());
  message.push_back(kKeyExchange);
  message.insert(message.end(), public_key.begin(), public_key.end());
  return message;
}

Bytes build_clipboard(std::string_view text) {
  // Without this bound the cast to 32 bits below would write a length smaller than the text that
  // follows it.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("clipboard text longer than 4 GiB");
  }
  Bytes message;
  message.reserve(kClipboardHeaderSize + text.size());
  message.push_back(kClipboard);
  append_le(message, static_cast<std::uint32_t>(text.size()));
  message.insert(message.end(), text.begin(), text.end());
  return message;
}

std::optional<std::string> parse_clipboard(std::span<const std::uint8_t> message) {
  if (!has_type(message, kClipboard)) return std::nullopt;
  const auto length = read_le<std::uint32_t>(message, 1);
  // At least one byte beyond the length field, even for an empty text.
  if (!length || message.size() <= kClipboardHeaderSize) return std::nullopt;
  // A length of 3 needs at least 8 bytes; bytes past the text are ignored.
  if (message.size() - kClipboardHeaderSize < *length) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(message.data() + kClipboardHeaderSize), *length);
  // The check runs on the text as cut by the length field, so a length that ends inside a
  // character is refused too.
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<session::RemoteStats> parse_system_stats(std::span<const std::uint8_t> message) {
  // This one size test covers the four reads below: the last field starts at offset 21 and ends at
  // 25.
  if (!has_type(message, kSystemStats) || message.size() < kSystemStatsSize) return std::nullopt;
  session::RemoteStats stats;
  // Hundredths of a percent, converted to float before dividing, as the agent means it.
  stats.cpu_percent = static_cast<float>(*read_le<std::uint32_t>(message, 1)) / 100.0f;
  stats.mem_used_mb = *read_le<std::uint64_t>(message, 5);
  stats.mem_total_mb = *read_le<std::uint64_t>(message, 13);
  stats.process_count = *read_le<std::uint32_t>(message, 21);
  return stats;
}

// The load is passed in hundredths of a percent: 1234 comes back from parse_system_stats() as
// about 12.34.
Bytes build_system_stats(std::uint32_t cpu_hundredths, std::uint64_t mem_used_mb,
                         std::uint64_t mem_total_mb, std::uint32_t process_count) {
  Bytes message;
  message.reserve(kSystemStatsSize);
  message.push_back(kSystemStats);
  append_le(message, cpu_hundredths);
  append_le(message, mem_used_mb);
  append_le(message, mem_total_mb);
  append_le(message, process_count);
  return message;
}

}  // namespace kelvane_viewer_lib::protocol
