/*
 * Turns a file name chosen by the other side into one to save under, and derives numbered variants
 * of it. A name is cleaned character by character, trimmed, checked against the device names, then
 * split into stem and extension and cut to length. That order matters: trimming can expose a
 * device name, and the underscore put before one must be counted in the cut. The helpers pass
 * views, so the string behind them has to stay alive and unchanged until fitted() copies the
 * pieces.
 */
#include "protocol/file_transfer_name.h"

#include "protocol/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace kelvane_viewer_lib::protocol {
namespace {

constexpr std::string_view kRefusedCharacters = "/\\<>:\"|?*";
// These must be upper case: is_reserved raises just the offered letters before comparing.
constexpr std::array<std::string_view, 22> kReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// 0 marks a byte that cannot start a character: a continuation byte, 0xC0, 0xC1 or anything above
// 0xF4. The bytes that follow are left for is_valid_utf8 to judge.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The code point of one well-formed sequence.
std::uint32_t code_point(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(sequence[i])); };
  switch (sequence.size()) {
    case 1: return byte(0);
    // For example, C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

bool is_unsafe(std::uint32_t point) {
  if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) return true;  // control characters
  // The range test must come before the narrowing: U+012F cut to a char would be 0x2F, a slash,
  // and be refused by mistake.
  if (point < 0x80 && kRefusedCharacters.find(static_cast<char>(point)) != std::string_view::npos) return true;
  return (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);  // overrides
}

std::string replaced_unsafe(std::string_view offered) {
  std::string out;
  out.reserve(offered.size());
  for (std::size_t i = 0; i < offered.size();) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(offered[i]));
    const std::string_view sequence = offered.substr(i, length);
    // After a bad start just one byte is skipped, so E2 followed by "ABC" gives "_ABC" and no
    // letter is lost.
    if (length == 0 || sequence.size() < length || !is_valid_utf8(sequence)) {
      out += '_';
      ++i;
      continue;
    }
    if (is_unsafe(code_point(sequence))) out += '_';
    else out += sequence;
    i += length;
  }
  return out;
}

std::string_view trimmed(std::string_view name) {
  const auto first = name.find_first_not_of(". ");
  if (first == std::string_view::npos) return {};
  const auto last = name.find_last_not_of(". ");
  return name.substr(first, last - first + 1);
}

bool is_reserved(std::string_view name) {
  // Only the part before the first dot counts, so "con.tar.gz" is reserved too. The comparison
  // below includes the lengths, which keeps "COM10" from matching "COM1".
  const std::string_view stem = name.substr(0, name.find('.'));
  return std::any_of(kReservedNames.begin(), kReservedNames.end(), [&](std::string_view reserved) {
    return std::equal(stem.begin(), stem.end(), reserved.begin(), reserved.end(), [](char a, char b) {
      return std::toupper(static_cast<unsigned char>(a)) == b;
    });
  });
}

// At most `limit` bytes of `text`, never ending inside a character.
std::string_view cut_at_character(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out. If it continues a character, the cut moves back to that
  // character's lead byte and drops it whole.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The extension from the last dot, when there is one after the first character and it is short
// enough to keep apart; empty otherwise.
std::string_view kept_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view extension = name.substr(dot);
  // The dot counts towards the limit.
  return extension.size() <= kLongestKeptExtension ? extension : std::string_view{};
}

// `stem`, cut to what is left of 255 bytes after `suffix` and `extension`, then both.
std::string fitted(std::string_view stem, std::string_view suffix, std::string_view extension) {
  // This cannot wrap: an extension has at most 32 bytes and the longest numbered suffix 13.
  const std::size_t room = kLongestSavedName - suffix.size() - extension.size();
  std::string_view cut = cut_at_character(stem, room);
  // A cut can leave a dot or space at the new end, so the stem is trimmed again.
  if (cut.size() < stem.size()) cut = cut.substr(0, cut.find_last_not_of(". ") + 1);
  return std::string(cut).append(suffix).append(extension);
}

}  // namespace

std::string safe_file_name(std::string_view offered) {
  const std::string replaced = replaced_unsafe(offered);
  std::string name(trimmed(replaced));
  if (name.empty()) return "file";
  if (is_reserved(name)) name.insert(name.begin(), '_');
  const std::string_view extension = kept_extension(name);
  const std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
  return fitted(stem, {}, extension);
}

// "archive.tar.gz" with 2 gives "archive.tar (2).gz".
std::string numbered_file_name(std::string_view safe, unsigned n) {
  const std::string_view extension = kept_extension(safe);
  const std::string_view stem = safe.substr(0, safe.size() - extension.size());
  return fitted(stem, fmt::format(" ({})", n), extension);
}

}  // namespace kelvane_viewer_lib::protocol
