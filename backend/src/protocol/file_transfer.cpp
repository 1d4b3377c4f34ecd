/*
 * Turns file transfer messages into bytes and back, with no state kept between calls. Each builder
 * checks its own values, has started() check the id and write the type byte and the id, then
 * appends the remaining fields in layout order. Each reader goes the other way: starts_as()
 * settles type and length first, which is what lets the later reads at fixed offsets be
 * dereferenced without a test, and then the id and the field limits are checked. Builders throw on
 * bad values while readers return nothing, so a caller's own mistake and a peer's bad bytes are
 * told apart.
 */
#include "protocol/file_transfer.h"

#include "protocol/little_endian.h"
#include "protocol/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace kelvane_viewer_lib::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 0x7FFFFFFF: everything but the bit that tells the two sides apart.
constexpr std::uint32_t kIdLowBits = ~kAgentTransferBit;

// The size test comes first so that an empty message never reaches message[0]; this holds because
// each caller passes a size of at least 1. Longer messages pass.
bool starts_as(std::span<const std::uint8_t> message, std::uint8_t type, std::size_t size) {
  return message.size() >= size && message[0] == type;
}

// The id at offset 1 of a message already known to be long enough; nothing when it is no id.
std::optional<std::uint32_t> id_at_start(std::span<const std::uint8_t> message) {
  const auto id = read_le<std::uint32_t>(message, 1);
  if (!id || !is_valid_transfer_id(*id)) return std::nullopt;
  return id;
}

// Throws on a bad id before building anything. `size` only reserves room for the finished message;
// the caller still has to append the fields that follow the first five bytes.
Bytes started(std::uint8_t type, std::uint32_t id, std::size_t size) {
  if (!is_valid_transfer_id(id)) throw std::invalid_argument("a transfer id needs a non-zero low 31 bits");
  Bytes message{type};
  message.reserve(size);
  append_le(message, id);
  return message;
}

}  // namespace

// The switch has no default, so a byte outside the table falls through to the number below, and a
// compiler can warn when a new code gets no text here.
std::string describe(FileCode code) {
  switch (code) {
    case FileCode::ok: return "ok";
    case FileCode::declined: return "declined";
    case FileCode::too_large: return "too large";
    case FileCode::not_accepting_files: return "not accepting files";
    case FileCode::busy: return "busy";
    case FileCode::cancelled: return "cancelled";
    case FileCode::size_mismatch: return "size mismatch";
    case FileCode::hash_mismatch: return "hash mismatch";
    case FileCode::disk_full: return "disk full";
    case FileCode::write_error: return "write error";
    case FileCode::read_error: return "read error";
    case FileCode::out_of_order: return "out of order";
    case FileCode::window_exceeded: return "window exceeded";
    case FileCode::timed_out: return "timed out";
  }
  return fmt::format("code {}", static_cast<unsigned>(code));
}

// Relies on the seven type bytes being contiguous. It looks at the type alone, so true does not
// mean that the message parses.
bool is_file_transfer_message(std::span<const std::uint8_t> message) {
  return !message.empty() && message[0] >= kFileOffer && message[0] <= kFileResult;
}

bool is_agent_transfer(std::uint32_t id) { return (id & kAgentTransferBit) != 0; }

// The side bit does not count: 0x80000001 is a valid agent id, while 0x80000000 is refused just
// like 0.
bool is_valid_transfer_id(std::uint32_t id) { return (id & kIdLowBits) != 0; }

Bytes build_file_offer(const FileOffer& offer) {
  if (offer.name.empty() || offer.name.size() > kLongestFileName || !is_valid_utf8(offer.name)) {
    throw std::invalid_argument("a file name must be 1 to 255 bytes of UTF-8");
  }
  if (offer.size > kLargestFileSize) throw std::invalid_argument("a file size must be below 2^63");
  Bytes message = started(kFileOffer, offer.id, kFileOfferHeaderSize + offer.name.size());
  append_le(message, offer.size);
  message.insert(message.end(), offer.sha256.begin(), offer.sha256.end());
  // The check at the top keeps the name at 255 bytes or less, so narrowing its length to 16 bits
  // loses nothing.
  append_le(message, static_cast<std::uint16_t>(offer.name.size()));
  message.insert(message.end(), offer.name.begin(), offer.name.end());
  return message;
}

// The limit is written as given, whatever the code: nothing here ties a refusal to a limit of 0.
Bytes build_file_answer(const FileAnswer& answer) {
  Bytes message = started(kFileAnswer, answer.id, kFileAnswerSize);
  message.push_back(static_cast<std::uint8_t>(answer.code));
  append_le(message, answer.limit);
  return message;
}

Bytes build_file_chunk(std::uint32_t id, std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (data.empty() || data.size() > kLargestFileChunk) {
    throw std::invalid_argument("a chunk carries 1 to 65536 bytes");
  }
  // Subtracting from the maximum avoids the overflow that offset + size could have, and cannot
  // wrap because the size is already at most 65536. A 10-byte chunk may start at 2^63 - 11 at the
  // latest.
  if (offset > kLargestFileSize - data.size()) throw std::invalid_argument("a chunk must end below 2^63");
  Bytes message = started(kFileChunk, id, kFileChunkHeaderSize + data.size());
  append_le(message, offset);
  message.insert(message.end(), data.begin(), data.end());
  return message;
}

Bytes build_file_window(const FileWindow& window) {
  // Equal values are allowed and grant nothing more: with 65536 received, a limit of 65536 holds
  // the sender back and 131072 allows one more full chunk.
  if (window.limit < window.received) throw std::invalid_argument("a window's limit is never below what was received");
  Bytes message = started(kFileWindow, window.id, kFileWindowSize);
  append_le(message, window.received);
  append_le(message, window.limit);
  return message;
}

Bytes build_file_end(const FileEnd& end) { return started(kFileEnd, end.id, kFileEndSize); }

Bytes build_file_cancel(const FileCancel& cancel) {
  Bytes message = started(kFileCancel, cancel.id, kFileCancelSize);
  message.push_back(static_cast<std::uint8_t>(cancel.code));
  return message;
}

Bytes build_file_result(const FileResult& result) {
  Bytes message = started(kFileResult, result.id, kFileResultSize);
  message.push_back(static_cast<std::uint8_t>(result.code));
  return message;
}

// The id is at offset 1, the size at 5, the hash at 13, the name length at 45 and the name at 47.
// Size and name length can be read before the id is judged, since the header is known to be there.
std::optional<FileOffer> parse_file_offer(std::span<const std::uint8_t> message) {
  if (!starts_as(message, kFileOffer, kFileOfferHeaderSize)) return std::nullopt;
  const auto id = id_at_start(message);
  const auto size = *read_le<std::uint64_t>(message, 5);
  const auto name_size = *read_le<std::uint16_t>(message, 45);
  // The last test compares the declared name length with the bytes really left, so the copy below
  // stays inside the message. A 50-byte message can hold a name of 3 bytes at most.
  if (!id || size > kLargestFileSize || name_size == 0 || name_size > kLongestFileName ||
      message.size() - kFileOfferHeaderSize < name_size) {
    return std::nullopt;
  }
  FileOffer offer{.id = *id, .size = size, .sha256 = {}, .name = {}};
  std::copy_n(message.begin() + 13, offer.sha256.size(), offer.sha256.begin());
  offer.name.assign(message.begin() + kFileOfferHeaderSize,
                    message.begin() + kFileOfferHeaderSize + name_size);
  if (!is_valid_utf8(offer.name)) return std::nullopt;
  return offer;
}

std::optional<FileAnswer> parse_file_answer(std::span<const std::uint8_t> message) {
  if (!starts_as(message, kFileAnswer, kFileAnswerSize)) return std::nullopt;
  const auto id = id_at_start(message);
  if (!id) return std::nullopt;
  return FileAnswer{.id = *id,
                    .code = static_cast<FileCode>(message[5]),
                    .limit = *read_le<std::uint64_t>(message, 6)};
}

// A chunk has no length field: all bytes after the header are file data, so extra bytes at the end
// are not ignored here. The data is not copied, so the message's buffer must outlive the result.
std::optional<FileChunk> parse_file_chunk(std::span<const std::uint8_t> message) {
  // The extra byte refuses a header with no data behind it.
  if (!starts_as(message, kFileChunk, kFileChunkHeaderSize + 1)) return std::nullopt;
  const auto id = id_at_start(message);
  const auto offset = *read_le<std::uint64_t>(message, 5);
  const auto data = message.subspan(kFileChunkHeaderSize);
  if (!id || data.size() > kLargestFileChunk || offset > kLargestFileSize - data.size()) {
    return std::nullopt;
  }
  return FileChunk{.id = *id, .offset = offset, .data = data};
}

std::optional<FileWindow> parse_file_window(std::span<const std::uint8_t> message) {
  if (!starts_as(message, kFileWindow, kFileWindowSize)) return std::nullopt;
  const auto id = id_at_start(message);
  const auto received = *read_le<std::uint64_t>(message, 5);
  const auto limit = *read_le<std::uint64_t>(message, 13);
  if (!id || limit < received) return std::nullopt;
  return FileWindow{.id = *id, .received = received, .limit = limit};
}

// An end names just the transfer; the size and hash to compare with came in the offer.
std::optional<FileEnd> parse_file_end(std::span<const std::uint8_t> message) {
  if (!starts_as(message, kFileEnd, kFileEndSize)) return std::nullopt;
  const auto id = id_at_start(message);
  if (!id) return std::nullopt;
  return FileEnd{.id = *id};
}

std::optional<FileCancel> parse_file_cancel(std::span<const std::uint8_t> message) {
  if (!starts_as(message, kFileCancel, kFileCancelSize)) return std::nullopt;
  const auto id = id_at_start(message);
  if (!id) return std::nullopt;
  return FileCancel{.id = *id, .code = static_cast<FileCode>(message[5])};
}

std::optional<FileResult> parse_file_result(std::span<const std::uint8_t> message) {
  if (!starts_as(message, kFileResult, kFileResultSize)) return std::nullopt;
  const auto id = id_at_start(message);
  if (!id) return std::nullopt;
  return FileResult{.id = *id, .code = static_cast<FileCode>(message[5])};
}

namespace {

// Lifts one reader's result into the variant. An empty result stays empty instead of becoming a
// message with default fields.
template <typename Message>
std::optional<FileMessage> widened(std::optional<Message> parsed) {
  if (!parsed) return std::nullopt;
  return FileMessage{std::move(*parsed)};
}

}  // namespace

// The type byte picks the reader, which checks it again along with the length. A new message type
// needs a case here as well as a place in FileMessage.
std::optional<FileMessage> parse_file_message(std::span<const std::uint8_t> message) {
  if (message.empty()) return std::nullopt;
  switch (message[0]) {
    case kFileOffer: return widened(parse_file_offer(message));
    case kFileAnswer: return widened(parse_file_answer(message));
    case kFileChunk: return widened(parse_file_chunk(message));
    case kFileWindow: return widened(parse_file_window(message));
    case kFileEnd: return widened(parse_file_end(message));
    case kFileCancel: return widened(parse_file_cancel(message));
    case kFileResult: return widened(parse_file_result(message));
    default: return std::nullopt;
  }
}

// Compiles only while every alternative of FileMessage has an `id` of the same type.
std::uint32_t transfer_id_of(const FileMessage& message) {
  return std::visit([](const auto& parsed) { return parsed.id; }, message);
}

// The features byte is simply appended, so it sits at kHelloFeaturesOffset only as long as the
// plain hello is three bytes long.
Bytes build_protocol_hello_with_features(std::uint8_t version, std::uint8_t features) {
  Bytes hello = build_protocol_hello({version, 0});
  hello.push_back(features);
  return hello;
}

std::uint8_t protocol_hello_features(std::span<const std::uint8_t> hello) {
  // The length test guards the index below: a hello of three bytes ends just before offset 3.
  if (!parse_protocol_hello(hello) || hello.size() <= kHelloFeaturesOffset) return 0;
  return hello[kHelloFeaturesOffset];
}

}  // namespace kelvane_viewer_lib::protocol
