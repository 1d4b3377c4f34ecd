// Feeds arbitrary plaintexts to the file-transfer readers, and the same bytes as an offered file
// name to the safe-name rules. Properties: only the seven types read; what reads carries a real
// transfer id and builds back to its own bytes (up to the end of its layout; a chunk to the end
// of the message); a safe name is never empty, at most 255 bytes of valid UTF-8 with no separator,
// control character or direction override, does not start with a dot or space nor end with either,
// and comes out of the rules unchanged; its numbered forms keep all of that.
#include "protocol/file_transfer.h"
#include "protocol/file_transfer_name.h"
#include "protocol/utf8.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using namespace kelvane_viewer_lib;
using Bytes = std::vector<std::uint8_t>;

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

Bytes rebuilt(const protocol::FileMessage& message) {
  struct Builder {
    Bytes operator()(const protocol::FileOffer& offer) const { return protocol::build_file_offer(offer); }
    Bytes operator()(const protocol::FileAnswer& answer) const { return protocol::build_file_answer(answer); }
    Bytes operator()(const protocol::FileChunk& chunk) const {
      return protocol::build_file_chunk(chunk.id, chunk.offset, chunk.data);
    }
    Bytes operator()(const protocol::FileWindow& window) const { return protocol::build_file_window(window); }
    Bytes operator()(const protocol::FileEnd& end) const { return protocol::build_file_end(end); }
    Bytes operator()(const protocol::FileCancel& cancel) const { return protocol::build_file_cancel(cancel); }
    Bytes operator()(const protocol::FileResult& result) const { return protocol::build_file_result(result); }
  };
  return std::visit(Builder{}, message);
}

// No byte sequence of U+0080..U+009F, U+202A..U+202E or U+2066..U+2069 (the name is valid UTF-8,
// so a match is that character).
bool has_hidden_character(std::string_view name) {
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    const auto a = static_cast<unsigned char>(name[i]);
    const auto b = static_cast<unsigned char>(name[i + 1]);
    if (a == 0xC2 && b >= 0x80 && b <= 0x9F) return true;
    if (i + 2 < name.size() && a == 0xE2) {
      const auto c = static_cast<unsigned char>(name[i + 2]);
      if (b == 0x80 && c >= 0xAA && c <= 0xAE) return true;
      if (b == 0x81 && c >= 0xA6 && c <= 0xA9) return true;
    }
  }
  return false;
}

void check_safe(std::string_view name) {
  check(!name.empty() && name.size() <= protocol::kLongestSavedName);
  check(protocol::is_valid_utf8(name));
  check(name.front() != '.' && name.front() != ' ' && name.back() != '.' && name.back() != ' ');
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    check(byte >= 0x20 && byte != 0x7F && std::string_view("/\\<>:\"|?*").find(c) == std::string_view::npos);
  }
  check(!has_hidden_character(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto message = protocol::parse_file_message(input);
  check(!message || protocol::is_file_transfer_message(input));
  if (message) {
    check(protocol::is_valid_transfer_id(protocol::transfer_id_of(*message)));
    const Bytes again = rebuilt(*message);
    check(again.size() <= size && std::equal(again.begin(), again.end(), data));
    if (data[0] == protocol::kFileChunk) check(again.size() == size);
  }

  const std::string_view offered(reinterpret_cast<const char*>(data), size);
  const std::string safe = protocol::safe_file_name(offered);
  check_safe(safe);
  check(protocol::safe_file_name(safe) == safe);
  const std::string numbered = protocol::numbered_file_name(safe, 1 + static_cast<unsigned>(size % protocol::kMostNameNumbers));
  check_safe(numbered);
  check(numbered != safe);
  return 0;
}
