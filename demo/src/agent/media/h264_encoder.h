#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class ISVCEncoder;

namespace kelvane_demo::agent::media {

// One picture in I420: a full-size luma plane and two half-size chroma planes, tightly packed.
struct I420Frame {
  I420Frame(int width, int height)
      : width(width), height(height), y(static_cast<std::size_t>(width * height)),
        u(static_cast<std::size_t>(width * height / 4)), v(u.size()) {}
  int width;
  int height;
  std::vector<std::uint8_t> y;
  std::vector<std::uint8_t> u;
  std::vector<std::uint8_t> v;
};

struct EncodedFrame {
  std::vector<std::uint8_t> annex_b;  // start code before every unit; SPS and PPS lead key frames
  bool key_frame = false;
};

struct EncoderMode {
  int bitrate = 0;          // bits per second
  unsigned idr_period = 0;  // frames between key frames
};

// H.264 Constrained Baseline (CAVLC, no B-frames) from OpenH264, one slice per picture, single
// threaded. Not thread-safe: one encoding thread owns it.
class H264Encoder {
 public:
  // Throws std::runtime_error when the encoder cannot be set up.
  H264Encoder(int width, int height, float fps, EncoderMode mode);
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // Nothing when the encoder skipped the picture.
  std::optional<EncodedFrame> encode(const I420Frame& frame, bool force_key_frame,
                                     std::int64_t timestamp_ms);
  void set_mode(EncoderMode mode);

 private:
  ISVCEncoder* encoder_ = nullptr;
};

}  // namespace kelvane_demo::agent::media
