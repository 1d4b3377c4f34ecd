#pragma once

#include "protocol/protocol_hello.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvane_viewer_lib::protocol {

// Files both ways under version 2 (docs/protocol-v2.md, "File transfer"): the side that has the
// file offers it, the other answers, then chunks flow in order within the window the receiver
// grants, and the receiver answers the end with a result. Either side may cancel. Both directions
// use the same messages; an id's bit 31 says which side offered it.

// The version hello's optional fourth byte: the features its sender takes part in. An older
// version-2 peer ignores the byte, so its answer lacks it and the feature stays off.
inline constexpr std::size_t kHelloFeaturesOffset = 3;
inline constexpr std::uint8_t kFeatureFileTransfer = 0x01;

inline constexpr std::uint8_t kFileOffer = 0x30;
inline constexpr std::uint8_t kFileAnswer = 0x31;
inline constexpr std::uint8_t kFileChunk = 0x32;
inline constexpr std::uint8_t kFileWindow = 0x33;
inline constexpr std::uint8_t kFileEnd = 0x34;
inline constexpr std::uint8_t kFileCancel = 0x35;
inline constexpr std::uint8_t kFileResult = 0x36;

inline constexpr std::size_t kLongestFileName = 255;        // bytes of UTF-8
inline constexpr std::size_t kLargestFileChunk = 64 * 1024;  // bytes of the file per chunk
// Sizes and offsets stay within a signed 64-bit file offset.
inline constexpr std::uint64_t kLargestFileSize = (std::uint64_t{1} << 63) - 1;
// Ids the agent offers have bit 31 set; the viewer's have it clear. Low 31 bits of zero: no id.
inline constexpr std::uint32_t kAgentTransferBit = 0x8000'0000;

inline constexpr std::size_t kFileOfferHeaderSize = 47;
inline constexpr std::size_t kFileAnswerSize = 14;
inline constexpr std::size_t kFileChunkHeaderSize = 13;
inline constexpr std::size_t kFileWindowSize = 21;
inline constexpr std::size_t kFileEndSize = 5;
inline constexpr std::size_t kFileCancelSize = 6;
inline constexpr std::size_t kFileResultSize = 6;

// One table for answers, cancels and results. Codes a side does not know travel and parse as they
// are (the enum holds any byte); they still refuse or fail.
enum class FileCode : std::uint8_t {
  ok = 0,
  declined = 1,
  too_large = 2,
  not_accepting_files = 3,
  busy = 4,
  cancelled = 5,
  size_mismatch = 6,
  hash_mismatch = 7,
  disk_full = 8,
  write_error = 9,
  read_error = 10,
  out_of_order = 11,
  window_exceeded = 12,
  timed_out = 13,
};
inline constexpr std::uint8_t kLastFileCode = 13;

// "too large", "hash mismatch", ...; "code 200" for a code outside the table.
std::string describe(FileCode code);

using Sha256 = std::array<std::uint8_t, 32>;

struct FileOffer {
  std::uint32_t id = 0;
  std::uint64_t size = 0;
  Sha256 sha256{};
  std::string name;  // UTF-8, 1 to 255 bytes, as offered: never a path to trust

  bool operator==(const FileOffer&) const = default;
};

struct FileAnswer {
  std::uint32_t id = 0;
  FileCode code = FileCode::ok;  // ok: accepted
  std::uint64_t limit = 0;       // the first window when accepted; 0 when declined

  bool accepted() const { return code == FileCode::ok; }
  bool operator==(const FileAnswer&) const = default;
};

// A parsed chunk points into the message it was read from.
struct FileChunk {
  std::uint32_t id = 0;
  std::uint64_t offset = 0;
  std::span<const std::uint8_t> data;
};

struct FileWindow {
  std::uint32_t id = 0;
  std::uint64_t received = 0;  // bytes the receiver has taken
  std::uint64_t limit = 0;     // the sender may send the bytes before this offset

  bool operator==(const FileWindow&) const = default;
};

struct FileEnd {
  std::uint32_t id = 0;
  bool operator==(const FileEnd&) const = default;
};

struct FileCancel {
  std::uint32_t id = 0;
  FileCode code = FileCode::cancelled;
  bool operator==(const FileCancel&) const = default;
};

struct FileResult {
  std::uint32_t id = 0;
  FileCode code = FileCode::ok;  // ok: saved
  bool operator==(const FileResult&) const = default;
};

using FileMessage =
    std::variant<FileOffer, FileAnswer, FileChunk, FileWindow, FileEnd, FileCancel, FileResult>;

// Whether a plaintext's type byte is one of the seven (0x30 to 0x36); such a message that does not
// parse is malformed and dropped whole.
bool is_file_transfer_message(std::span<const std::uint8_t> message);
bool is_agent_transfer(std::uint32_t id);
// An id whose low 31 bits are not all zero.
bool is_valid_transfer_id(std::uint32_t id);

// Builders write exactly the documented layout. They throw std::invalid_argument for values the
// layout cannot carry (a name of 0 or more than 255 bytes or not valid UTF-8, an empty chunk or
// one above 64 KiB, a limit below the received count, an id of zero), so no malformed message is
// ever sent.
std::vector<std::uint8_t> build_file_offer(const FileOffer& offer);
std::vector<std::uint8_t> build_file_answer(const FileAnswer& answer);
std::vector<std::uint8_t> build_file_chunk(std::uint32_t id, std::uint64_t offset,
                                           std::span<const std::uint8_t> data);
std::vector<std::uint8_t> build_file_window(const FileWindow& window);
std::vector<std::uint8_t> build_file_end(const FileEnd& end);
std::vector<std::uint8_t> build_file_cancel(const FileCancel& cancel);
std::vector<std::uint8_t> build_file_result(const FileResult& result);

// Each reader: nothing for another type byte or a malformed message (shorter than its layout, an
// id of zero, a name of 0 or more than 255 bytes or running past the message or not valid UTF-8,
// a size or chunk end above 2^63 - 1, an empty chunk or one above 64 KiB, a window whose limit is
// below its received count). Bytes after a fixed layout are ignored (room for later).
std::optional<FileOffer> parse_file_offer(std::span<const std::uint8_t> message);
std::optional<FileAnswer> parse_file_answer(std::span<const std::uint8_t> message);
std::optional<FileChunk> parse_file_chunk(std::span<const std::uint8_t> message);
std::optional<FileWindow> parse_file_window(std::span<const std::uint8_t> message);
std::optional<FileEnd> parse_file_end(std::span<const std::uint8_t> message);
std::optional<FileCancel> parse_file_cancel(std::span<const std::uint8_t> message);
std::optional<FileResult> parse_file_result(std::span<const std::uint8_t> message);
// Any of the seven by its type byte; nothing as above.
std::optional<FileMessage> parse_file_message(std::span<const std::uint8_t> message);
// The transfer a parsed file message is about.
std::uint32_t transfer_id_of(const FileMessage& message);

// The version hello with the features byte: 0x20, version, flags 0, features.
std::vector<std::uint8_t> build_protocol_hello_with_features(std::uint8_t version, std::uint8_t features);
// The features byte of a hello (0 when the hello has none, or when it is no hello).
std::uint8_t protocol_hello_features(std::span<const std::uint8_t> hello);

}  // namespace kelvane_viewer_lib::protocol
