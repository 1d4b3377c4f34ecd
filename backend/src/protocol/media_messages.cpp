/*
 * Turns video, audio and cursor messages into bytes and back, one build and parse pair for each
 * kind. Every parser first has starts_as() check the type byte and the fixed size, and so may
 * dereference the results of read_le() at fixed offsets without a test of its own. The functions
 * share no state. A parsed video frame points into the message, while audio samples and cursor
 * pixels are copied out of it.
 */
#include "protocol/media_messages.h"

#include "protocol/little_endian.h"

#include <limits>
#include <stdexcept>

namespace kelvane_viewer_lib::protocol {
namespace {

constexpr std::uint8_t kKeyFrameFlag = 0x01;

// The size is tested first, so message[0] is not read from an empty span as long as `size` is at
// least 1, as it is in the calls below.
bool starts_as(std::span<const std::uint8_t> message, MessageType type, std::size_t size) {
  return message.size() >= size && message[0] == type;
}

// width × height × 4 without overflow; nothing when it cannot be a byte count.
std::optional<std::uint64_t> rgba_size(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * height;  // < 2^64
  // The limit is 2^62 - 1 pixels: 2^31 × 2^31 is 2^62, one too many, and gives nothing instead of
  // wrapping to 0.
  if (pixels > std::numeric_limits<std::uint64_t>::max() / 4) return std::nullopt;
  return pixels * 4;
}

}  // namespace

Bytes build_video_frame(const VideoFrameHeader& header, std::span<const std::uint8_t> annex_b) {
  // The braces make a vector that holds the type byte; parentheses would make one of that many
  // zero bytes.
  Bytes message{kVideoFrame};
  message.reserve(kVideoFrameHeaderSize + annex_b.size());
  // The order of the appends is the layout: 1 type, 8 timestamp, 1 flags and 4 sequence bytes make
  // the 14 that the parser skips.
  append_le(message, header.timestamp);
  message.push_back(header.key_frame ? kKeyFrameFlag : 0);
  append_le(message, header.sequence);
  message.insert(message.end(), annex_b.begin(), annex_b.end());
  return message;
}

std::optional<VideoFrameView> parse_video_frame(std::span<const std::uint8_t> message) {
  // The extra byte demands some data: 14 bytes are refused, 15 give a span of one byte.
  if (!starts_as(message, kVideoFrame, kVideoFrameHeaderSize + 1)) return std::nullopt;
  // Only bit 0 of the flags byte counts, so 0x03 is a key frame and 0x02 is not. The data span
  // borrows the message's memory and must not outlive it.
  return VideoFrameView{
      .header = {.timestamp = *read_le<std::uint64_t>(message, 1),
                 .key_frame = (message[9] & kKeyFrameFlag) != 0,
                 .sequence = *read_le<std::uint32_t>(message, 10)},
      .data = message.subspan(kVideoFrameHeaderSize),
  };
}

Bytes build_audio_frame(std::uint32_t sample_rate, std::uint16_t channels,
                        std::span<const float> samples) {
  Bytes message{kAudioFrame};
  message.reserve(kAudioFrameHeaderSize + samples.size() * sizeof(float));
  append_le(message, sample_rate);
  append_le(message, channels);
  // Nothing is checked here: zero channels, or a sample count that is not a multiple of
  // `channels`, makes a message that parse_audio_frame() refuses.
  for (const float sample : samples) append_le(message, sample);
  return message;
}

std::optional<AudioFrame> parse_audio_frame(std::span<const std::uint8_t> message) {
  if (!starts_as(message, kAudioFrame, kAudioFrameHeaderSize)) return std::nullopt;
  AudioFrame frame{.sample_rate = *read_le<std::uint32_t>(message, 1),
                   .channels = *read_le<std::uint16_t>(message, 5),
                   .samples = {}};
  const std::size_t sample_bytes = message.size() - kAudioFrameHeaderSize;
  // The test for zero channels must come before the last one, which divides by the count. With 2
  // channels, 16 bytes are 4 samples and pass, while 12 bytes are 3 samples and fail. No sample
  // bytes at all pass and give an empty list.
  if (frame.channels == 0 || sample_bytes % sizeof(float) != 0 ||
      (sample_bytes / sizeof(float)) % frame.channels != 0) {
    return std::nullopt;
  }
  frame.samples.reserve(sample_bytes / sizeof(float));
  for (std::size_t offset = kAudioFrameHeaderSize; offset < message.size(); offset += sizeof(float)) {
    frame.samples.push_back(*read_le<float>(message, offset));
  }
  return frame;
}

Bytes build_cursor_update(const CursorUpdate& update) {
  Bytes message{kCursorUpdate, static_cast<std::uint8_t>(update.visible ? 1 : 0),
                static_cast<std::uint8_t>(update.shape ? 1 : 0)};
  append_le(message, update.x);
  append_le(message, update.y);
  if (!update.shape) return message;

  const CursorShape& shape = *update.shape;
  // The shape is checked before its header is added. The 32-bit bound is needed because the length
  // field is a u32, and the cast further down would cut a larger size short.
  const auto expected = rgba_size(shape.width, shape.height);
  if (!expected || *expected != shape.rgba.size() ||
      shape.rgba.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("cursor pixels must be width x height x 4 bytes");
  }
  message.reserve(kCursorShapeHeaderSize + shape.rgba.size());
  append_le(message, shape.width);
  append_le(message, shape.height);
  append_le(message, shape.hotspot_x);
  append_le(message, shape.hotspot_y);
  append_le(message, static_cast<std::uint32_t>(shape.rgba.size()));
  message.insert(message.end(), shape.rgba.begin(), shape.rgba.end());
  return message;
}

std::optional<CursorUpdate> parse_cursor_update(std::span<const std::uint8_t> message) {
  if (!starts_as(message, kCursorUpdate, kCursorUpdateSize)) return std::nullopt;
  CursorUpdate update{.visible = message[1] != 0,
                      .x = *read_le<std::int32_t>(message, 3),
                      .y = *read_le<std::int32_t>(message, 7),
                      .shape = std::nullopt};
  if (message[2] == 0) return update;

  // The position and visibility stand at fixed places before the shape: a shape that cannot be
  // read leaves them good.
  update.shape_refused = true;
  // From here each early return leaves shape_refused set; it is cleared only after the pixels have
  // been copied.
  if (message.size() < kCursorShapeHeaderSize) return update;
  CursorShape shape{.width = *read_le<std::uint32_t>(message, 11),
                    .height = *read_le<std::uint32_t>(message, 15),
                    .hotspot_x = *read_le<std::int32_t>(message, 19),
                    .hotspot_y = *read_le<std::int32_t>(message, 23),
                    .rgba = {}};
  const std::uint32_t length = *read_le<std::uint32_t>(message, 27);
  const auto expected = rgba_size(shape.width, shape.height);
  // Subtracting the header size, already known to fit, avoids adding it to a length that the
  // sender chose. A 32 × 32 shape needs a length of 4096 and so a message of at least 4127 bytes.
  // A width or height of zero passes with length 0 and no pixels.
  if (!expected || *expected != length ||
      message.size() - kCursorShapeHeaderSize < length) {
    return update;
  }
  const auto pixels = message.subspan(kCursorShapeHeaderSize, length);
  shape.rgba.assign(pixels.begin(), pixels.end());
  update.shape = std::move(shape);
  update.shape_refused = false;
  return update;
}

}  // namespace kelvane_viewer_lib::protocol
