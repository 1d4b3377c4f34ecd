/*
 * Picks the decoder factory from an environment variable, which is read when the factory is
 * requested and not again for each decoder. Any value other than the two tested for gives plain
 * H.264 decoders.
 */
#include "picture/decoder_factory.h"

#include "picture/h264_decoder.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace kelvane_viewer_lib::picture {
namespace {

constexpr int kFaultyPicture = 5;

// Decodes as H264Decoder does until its fifth picture, which throws.
class FaultyDecoder final : public VideoDecoder {
 public:
  Outcome decode(std::span<const std::uint8_t> access_unit, Picture& into, OutputSize size) override {
    // Counts calls, whether or not they yield a picture: the first four reach the real decoder,
    // the fifth throws before its data gets there, and later calls pass through again.
    if (++calls_ == kFaultyPicture) throw std::runtime_error("KV_TEST_DECODER_FAULT=decode");
    return decoder_.decode(access_unit, into, size);
  }
  bool convert_last(Picture& into, OutputSize size) override { return decoder_.convert_last(into, size); }
  void flush() override { decoder_.flush(); }

 private:
  H264Decoder decoder_;
  int calls_ = 0;
};

std::string_view fault_setting() {
  const char* setting = std::getenv("KV_TEST_DECODER_FAULT");
  return setting ? setting : "";
}

}  // namespace

NativePicture::DecoderFactory standard_decoder_factory() {
  const std::string_view fault = fault_setting();
  if (fault == "create") {
    return []() -> std::unique_ptr<VideoDecoder> { throw std::runtime_error("KV_TEST_DECODER_FAULT=create"); };
  }
  if (fault == "decode") {
    // Held through a shared_ptr so that copies of the lambda share one count; otherwise each copy
    // would make a faulty decoder of its own.
    auto made = std::make_shared<int>(0);
    return [made]() -> std::unique_ptr<VideoDecoder> {
      if ((*made)++ == 0) return std::make_unique<FaultyDecoder>();
      return std::make_unique<H264Decoder>();
    };
  }
  return [] { return std::make_unique<H264Decoder>(); };
}

std::string decoder_unavailable(const std::exception& error) {
  return std::string("the H.264 decoder could not be made: ") + error.what();
}

}  // namespace kelvane_viewer_lib::picture
