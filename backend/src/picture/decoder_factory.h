#pragma once

#include "picture/native_picture.h"

#include <exception>
#include <string>

namespace kelvane_viewer_lib::picture {

// Makes the window's decoders: FFmpeg's H.264 decoder.
//
// KV_TEST_DECODER_FAULT makes them fail on purpose, so the tests of the recovery paths run the
// real program: "create" (no decoder can be made: the window keeps the page's picture) or
// "decode" (the first decoder throws at its fifth picture; the ones made after it work).
NativePicture::DecoderFactory standard_decoder_factory();

// The reason the picture path names when no decoder could be made.
std::string decoder_unavailable(const std::exception& error);

}  // namespace kelvane_viewer_lib::picture
