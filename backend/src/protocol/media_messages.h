#pragma once

#include "protocol/messages.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelvane_viewer_lib::protocol {

// What the agent sends to the viewer (inside envelopes): video, audio and the cursor. On the page
// path the backend queues these for the page unread; on the window's own path it reads them here
// (the picture's decoder, the sound output, recordings, the cursor), as do the demo agent and the
// tests. A reader's result may point into the message it was given.

// 0x01: a 14-byte header, then one H.264 access unit as an Annex B byte stream.
// The viewer reads only the key-frame bit; the demo agent keeps its send time and frame number in
// the header bytes the viewer skips.
struct VideoFrameHeader {
  std::uint64_t timestamp = 0;  // bytes 1..8
  bool key_frame = false;       // bit 0 of byte 9
  std::uint32_t sequence = 0;   // bytes 10..13

  bool operator==(const VideoFrameHeader&) const = default;
};
inline constexpr std::size_t kVideoFrameHeaderSize = 14;

struct VideoFrameView {
  VideoFrameHeader header;
  std::span<const std::uint8_t> data;
};

Bytes build_video_frame(const VideoFrameHeader& header, std::span<const std::uint8_t> annex_b);
// Nothing for another type byte, fewer than 14 bytes, or no data after the header.
std::optional<VideoFrameView> parse_video_frame(std::span<const std::uint8_t> message);

// 0x02: sample rate (u32), channel count (u16), then interleaved 32-bit float samples: sample i of
// channel c at index i × channels + c.
struct AudioFrame {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::vector<float> samples;

  bool operator==(const AudioFrame&) const = default;
};
inline constexpr std::size_t kAudioFrameHeaderSize = 7;

Bytes build_audio_frame(std::uint32_t sample_rate, std::uint16_t channels,
                        std::span<const float> samples);
// Nothing for another type byte, fewer than 7 bytes, no channels, or samples that do not fill
// whole frames of `channels` floats.
std::optional<AudioFrame> parse_audio_frame(std::span<const std::uint8_t> message);

// 0x03: 11 bytes, or 31 bytes and the pixels when a shape follows.
struct CursorShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t hotspot_x = 0;
  std::int32_t hotspot_y = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4 bytes, rows from the top

  bool operator==(const CursorShape&) const = default;
};
struct CursorUpdate {
  bool visible = false;
  std::int32_t x = 0;  // pixels of the remote picture
  std::int32_t y = 0;
  std::optional<CursorShape> shape;
  // The message announced a shape that cannot be read (cut short, or pixel data whose length
  // is not width × height × 4): the previous shape stays. Ignored when building.
  bool shape_refused = false;

  bool operator==(const CursorUpdate&) const = default;
};
inline constexpr std::size_t kCursorUpdateSize = 11;
inline constexpr std::size_t kCursorShapeHeaderSize = 31;

// Throws std::invalid_argument when a shape's pixels are not width × height × 4 bytes.
Bytes build_cursor_update(const CursorUpdate& update);
// Nothing for another type byte or fewer than 11 bytes. A shape cut short, or whose length field
// disagrees with width × height × 4 or runs past the message, is refused alone: the position and
// visibility still count. Bytes after the layout are ignored.
std::optional<CursorUpdate> parse_cursor_update(std::span<const std::uint8_t> message);

}  // namespace kelvane_viewer_lib::protocol
