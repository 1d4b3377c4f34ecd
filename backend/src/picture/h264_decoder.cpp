#include "picture/h264_decoder.h"

#include "picture/ffmpeg_library.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace kelvane_viewer_lib::picture {
namespace {

constexpr int kLargestWidth = 7680;
constexpr int kLargestHeight = 4320;

std::string error_text(const FfmpegLibrary& av, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av.av_strerror(code, text, sizeof text);
  return text;
}

// Rows start on 64-byte boundaries so the conversion's vector code writes aligned.
int stride_for(int width) { return (width * 4 + 63) / 64 * 64; }

// Sizes the pixels for the picture's size. A picture much smaller than the storage gets storage
// of its own size: a reused picture would otherwise keep a 1080p spell's 8 MiB for the rest of
// the session (blocks that large are returned to the system when freed).
void fit_pixels(PixelStorage& pixels, std::size_t size) {
  if (pixels.capacity() > 2 * size) {
    PixelStorage fitted;
    fitted.resize(size);
    fitted.swap(pixels);
  } else if (pixels.size() != size) {
    pixels.resize(size);
  }
}

int sws_colorspace(AVColorSpace space) {
  switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return SWS_CS_ITU601;  // what untagged streams of this size use
  }
}

}  // namespace

OutputSize output_size_for(OutputSize wanted, int source_width, int source_height) {
  if (wanted.width <= 0 || wanted.height <= 0) return {source_width, source_height};
  return {std::min(wanted.width, std::max(kLargestWidth, source_width)),
          std::min(wanted.height, std::max(kLargestHeight, source_height))};
}

struct H264Decoder::Codec {
  const FfmpegLibrary& av = require_ffmpeg();
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  AVFrame* last = nullptr;  // the last good picture, for a conversion at another size
  SwsContext* scaler = nullptr;

  ~Codec() {
    av.sws_freeContext(scaler);
    av.av_frame_free(&last);
    av.av_frame_free(&frame);
    av.av_packet_free(&packet);
    av.avcodec_free_context(&context);
  }

  VideoDecoder::Outcome convert(const AVFrame& source, Picture& into, OutputSize wanted);
};

H264Decoder::H264Decoder() : codec_(std::make_unique<Codec>()) {
  const FfmpegLibrary& av = codec_->av;
  const AVCodec* h264 = av.avcodec_find_decoder(AV_CODEC_ID_H264);
  if (h264 == nullptr) throw std::runtime_error("This FFmpeg has no H.264 decoder");
  codec_->context = av.avcodec_alloc_context3(h264);
  codec_->packet = av.av_packet_alloc();
  codec_->frame = av.av_frame_alloc();
  codec_->last = av.av_frame_alloc();
  if (codec_->context == nullptr || codec_->packet == nullptr || codec_->frame == nullptr || codec_->last == nullptr) {
    throw std::bad_alloc();
  }
  AVCodecContext& context = *codec_->context;
  context.flags |= AV_CODEC_FLAG_LOW_DELAY;
  context.thread_count = 1;  // frame threads would hold each picture back one frame per thread
  // A damaged slice fails the call instead of being concealed: a failed decode restarts the
  // picture at the next key frame, as the page does, rather than showing smeared blocks.
  context.err_recognition |= AV_EF_EXPLODE;
  const int opened = av.avcodec_open2(&context, h264, nullptr);
  if (opened < 0) throw std::runtime_error("Could not open the H.264 decoder: " + error_text(av, opened));
}

H264Decoder::~H264Decoder() = default;

void H264Decoder::flush() { codec_->av.avcodec_flush_buffers(codec_->context); }

H264Decoder::Outcome H264Decoder::decode(std::span<const std::uint8_t> access_unit, Picture& into, OutputSize size) {
  const FfmpegLibrary& av = codec_->av;
  AVPacket& packet = *codec_->packet;
  // The decoder reads the bytes during the call and keeps none of them (it copies what it
  // needs), so the message's own storage serves as the packet's.
  packet.data = const_cast<std::uint8_t*>(access_unit.data());
  packet.size = static_cast<int>(access_unit.size());
  const int sent = av.avcodec_send_packet(codec_->context, &packet);
  av.av_packet_unref(&packet);
  if (sent < 0) return {Outcome::Kind::failed, "Decoder refused the picture: " + error_text(av, sent)};

  AVFrame& frame = *codec_->frame;
  const int received = av.avcodec_receive_frame(codec_->context, &frame);
  if (received == AVERROR(EAGAIN)) return {};
  if (received < 0) return {Outcome::Kind::failed, "Decoder failed: " + error_text(av, received)};
  if (frame.decode_error_flags != 0 || (frame.flags & AV_FRAME_FLAG_CORRUPT) != 0) {
    av.av_frame_unref(&frame);
    return {Outcome::Kind::failed, "Decoder reported a damaged picture"};
  }
  // Kept (a reference to the decoder's own buffer) until the next picture replaces it.
  av.av_frame_unref(codec_->last);
  av.av_frame_move_ref(codec_->last, &frame);
  return codec_->convert(*codec_->last, into, size);
}

bool H264Decoder::convert_last(Picture& into, OutputSize size) {
  if (codec_->last->width <= 0 || codec_->last->height <= 0) return false;
  return codec_->convert(*codec_->last, into, size).kind == Outcome::Kind::picture;
}

VideoDecoder::Outcome H264Decoder::Codec::convert(const AVFrame& source, Picture& into, OutputSize wanted) {
  const OutputSize size = output_size_for(wanted, source.width, source.height);
  const bool scaled = size.width != source.width || size.height != source.height;
  scaler = av.sws_getCachedContext(scaler, source.width, source.height, static_cast<AVPixelFormat>(source.format),
                                   size.width, size.height, AV_PIX_FMT_BGR0, scaled ? SWS_BILINEAR : SWS_POINT,
                                   nullptr, nullptr, nullptr);
  if (scaler == nullptr) {
    return {Outcome::Kind::failed, fmt::format("No conversion from pixel format {} at {}x{} to {}x{}", source.format,
                                               source.width, source.height, size.width, size.height)};
  }
  const bool full_range = source.color_range == AVCOL_RANGE_JPEG || source.format == AV_PIX_FMT_YUVJ420P;
  const int* coefficients = av.sws_getCoefficients(sws_colorspace(source.colorspace));
  av.sws_setColorspaceDetails(scaler, coefficients, full_range ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);

  into.width = size.width;
  into.height = size.height;
  into.source_width = source.width;
  into.source_height = source.height;
  into.stride = stride_for(size.width);
  fit_pixels(into.pixels, static_cast<std::size_t>(into.stride) * static_cast<std::size_t>(size.height));
  std::uint8_t* destination[4] = {into.pixels.data(), nullptr, nullptr, nullptr};
  const int destination_stride[4] = {into.stride, 0, 0, 0};
  av.sws_scale(scaler, source.data, source.linesize, 0, source.height, destination, destination_stride);
  return {Outcome::Kind::picture, {}};
}

}  // namespace kelvane_viewer_lib::picture
