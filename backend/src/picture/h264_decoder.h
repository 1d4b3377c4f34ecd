#pragma once

#include "picture/picture.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace kelvane_viewer_lib::picture {

// FFmpeg's H.264 decoder for a live picture: one thread, low delay (each access unit's picture
// comes out of the call that decoded it; our streams are Constrained Baseline, with no
// reordering), output converted by libswscale into the window's pixel format.
class H264Decoder {
 public:
  struct Outcome {
    enum class Kind { picture, no_picture, failed } kind = Kind::no_picture;
    std::string error;  // why, when failed
  };

  H264Decoder();
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // Decodes one access unit (Annex B); when a picture comes out it is written into `into`
  // (its storage grown only when the size needs it, and given back when the picture became much
  // smaller). A picture the decoder reports as damaged counts as failed: shown, it would be garbage.
  Outcome decode(std::span<const std::uint8_t> access_unit, Picture& into);
  // Forgets every reference picture: the next picture it can decode is an IDR.
  void flush();

 private:
  struct Codec;
  std::unique_ptr<Codec> codec_;
};

}  // namespace kelvane_viewer_lib::picture
