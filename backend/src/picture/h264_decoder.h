#pragma once

#include "picture/picture.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace kelvane_viewer_lib::picture {

// The size a picture is converted to: the window's box for it in device pixels, so the window
// paints it as a plain copy. Zero in either member: the picture's own size.
struct OutputSize {
  int width = 0;
  int height = 0;
  bool operator==(const OutputSize&) const = default;
};

// What decodes the remote screen's video for the window. The window's decoder is H264Decoder;
// tests put in decoders that fail on purpose.
class VideoDecoder {
 public:
  struct Outcome {
    enum class Kind { picture, no_picture, failed } kind = Kind::no_picture;
    std::string error;  // why, when failed
  };

  virtual ~VideoDecoder() = default;
  // Decodes one access unit (Annex B); when a picture comes out it is written into `into`, at
  // `size`. A picture the decoder reports as damaged counts as failed: shown, it would be garbage.
  virtual Outcome decode(std::span<const std::uint8_t> access_unit, Picture& into, OutputSize size) = 0;
  // Writes the last picture that came out again, at another size (the window's box changed while
  // the remote screen stands still); false when there is none.
  virtual bool convert_last(Picture& into, OutputSize size) = 0;
  // Forgets every reference picture: the next picture it can decode is an IDR.
  virtual void flush() = 0;
};

// FFmpeg's H.264 decoder for a live picture: one thread, low delay (each access unit's picture
// comes out of the call that decoded it; our streams are Constrained Baseline, with no
// reordering), output converted and scaled once by libswscale into the window's pixel format.
// Picture storage grows only when a larger picture needs it and is given back when the picture
// became much smaller; it is never zero-filled.
class H264Decoder final : public VideoDecoder {
 public:
  H264Decoder();
  ~H264Decoder() override;
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  Outcome decode(std::span<const std::uint8_t> access_unit, Picture& into, OutputSize size = {}) override;
  bool convert_last(Picture& into, OutputSize size) override;
  void flush() override;

 private:
  struct Codec;
  std::unique_ptr<Codec> codec_;
};

// The size a picture of source_width x source_height is converted to when `wanted` is asked:
// the picture's own size when nothing is asked, else `wanted` with neither side beyond 8K
// unless the picture itself is larger (a page's mistake must not cost gigabytes).
OutputSize output_size_for(OutputSize wanted, int source_width, int source_height);

}  // namespace kelvane_viewer_lib::picture
