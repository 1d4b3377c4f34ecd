/*
 * Resamples sound to 48 kHz stereo, cuts it into encoder frames and hands the AAC packets to a
 * sink. open() makes the object, and use_format() must succeed before add() is called. add() and
 * add_silence() both append to planes_, from which encode_whole_frames() takes full frames, and
 * drain() passes on whatever packets are ready. finish() comes last: it encodes the remainder and
 * flushes the encoder. The methods that can fail return an error text, and an empty optional means
 * success.
 */
#include "recording/aac_encoder.h"

#include <algorithm>
#include <cstring>

namespace kelvane_viewer_lib::recording {
namespace {

constexpr int kChannels = 2;
constexpr std::int64_t kBitRate = 128000;
// The encoder's default search ("twoloop") took 0.07 of a core at real time for 48 kHz stereo
// here, more than everything else a recording does; "fast" (one quantiser for all bands) took
// 0.008, at a quality that suits a remote desktop's sound.
constexpr const char* kCoder = "fast";
// Moves the waiting samples to the front once this many were consumed, rather than per frame.
constexpr std::size_t kCompactAfter = 16384;

}  // namespace

std::variant<std::unique_ptr<AacEncoder>, std::string> AacEncoder::open(
    const MuxingLibrary& library) {
  const AVCodec* codec = library.avcodec_find_encoder_by_name("aac");
  if (codec == nullptr) return std::string("FFmpeg has no AAC encoder");
  AVCodecContext* context = library.avcodec_alloc_context3(codec);
  AVFrame* frame = library.av_frame_alloc();
  AVPacket* packet = library.av_packet_alloc();
  // The three allocations are tested together afterwards; this works after a partial failure
  // because FFmpeg's free functions accept a pointer to null. Until the object is built at the
  // end, each failure has to call it.
  auto free_all = [&] {
    library.avcodec_free_context(&context);
    library.av_frame_free(&frame);
    library.av_packet_free(&packet);
  };
  if (context == nullptr || frame == nullptr || packet == nullptr) {
    free_all();
    return std::string("out of memory for the sound encoder");
  }
  context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context->sample_rate = kSampleRate;
  library.av_channel_layout_default(&context->ch_layout, kChannels);
  context->bit_rate = kBitRate;
  // Times count samples, so 48000 is one second.
  context->time_base = AVRational{1, kSampleRate};
  // MP4 keeps the decoder configuration in the track header, not in the packets.
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  library.av_dict_set(&options, "aac_coder", kCoder, 0);
  const int opened = library.avcodec_open2(context, codec, &options);
  // Freed before the result is looked at, so that the failure path releases the options too.
  library.av_dict_free(&options);
  if (opened < 0) {
    const std::string why = "the AAC encoder could not be opened: " + error_text(library, opened);
    free_all();
    return why;
  }
  frame->format = context->sample_fmt;
  frame->sample_rate = context->sample_rate;
  // frame_size is known only once the encoder is open. The format, sample count and layout must be
  // set before av_frame_get_buffer(), which sizes the buffers from them; encode() may then fill up
  // to frame_size samples.
  frame->nb_samples = context->frame_size;
  int error = library.av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
  if (error >= 0) error = library.av_frame_get_buffer(frame, 0);
  if (error < 0) {
    const std::string why = "the AAC encoder could not be opened: " + error_text(library, error);
    free_all();
    return why;
  }
  // The constructor is private, so std::make_unique cannot be used. From here the object owns the
  // context, frame and packet.
  return std::unique_ptr<AacEncoder>(new AacEncoder(library, context, frame, packet));
}

AacEncoder::AacEncoder(const MuxingLibrary& library, AVCodecContext* context, AVFrame* frame,
                       AVPacket* packet)
    : library_(library), context_(context), frame_(frame), packet_(packet) {}

// resampler_ may still be null here, if no format was ever readied; swr_free() accepts that.
AacEncoder::~AacEncoder() {
  library_.swr_free(&resampler_);
  library_.av_packet_free(&packet_);
  library_.av_frame_free(&frame_);
  library_.avcodec_free_context(&context_);
}

std::optional<std::string> AacEncoder::use_format(int sample_rate, int channels) {
  // Keeping the resampler while the format stays the same also keeps the samples in its filter, so
  // consecutive add() calls join without a break.
  if (resampler_ != nullptr && sample_rate == resampler_rate_ && channels == resampler_channels_) {
    return std::nullopt;
  }
  // A new format: the few samples still inside the old resampler are let go.
  library_.swr_free(&resampler_);
  AVChannelLayout in_layout{};
  library_.av_channel_layout_default(&in_layout, channels);
  // Input is interleaved float (FLT), output is one plane per channel (FLTP) in the encoder's own
  // layout. The resampler keeps its own copy of the input layout, so the local one can be released
  // right after.
  int error = library_.swr_alloc_set_opts2(&resampler_, &context_->ch_layout, AV_SAMPLE_FMT_FLTP,
                                           kSampleRate, &in_layout, AV_SAMPLE_FMT_FLT, sample_rate,
                                           0, nullptr);
  library_.av_channel_layout_uninit(&in_layout);
  if (error >= 0) error = library_.swr_init(resampler_);
  if (error < 0) {
    // This sets resampler_ back to null, so add() refuses sound until a later use_format()
    // succeeds.
    library_.swr_free(&resampler_);
    return "the sound (" + std::to_string(sample_rate) + " Hz, " + std::to_string(channels) +
           " channels) could not be resampled: " + error_text(library_, error);
  }
  resampler_rate_ = sample_rate;
  resampler_channels_ = channels;
  return std::nullopt;
}

std::optional<std::string> AacEncoder::add(std::span<const float> interleaved,
                                           const PacketSink& sink) {
  if (resampler_ == nullptr) return std::string("no sound format was given");
  const int channels = resampler_channels_;
  const int sample_rate = resampler_rate_;
  // Samples per channel: 960 floats of stereo are 480. The division drops floats that do not fill
  // a last frame.
  const int in_samples = static_cast<int>(interleaved.size() / static_cast<std::size_t>(channels));
  // Room for these samples at the new rate and what the resampler's filter still holds.
  const int room = static_cast<int>(std::int64_t{in_samples} * kSampleRate / sample_rate) + 256;
  // For 480 samples at 44100 Hz the room is 522 + 256 = 778 per channel. The vectors keep their
  // capacity between calls, so they seldom allocate.
  for (auto& plane : converted_) plane.resize(static_cast<std::size_t>(room));
  std::uint8_t* out[kChannels] = {reinterpret_cast<std::uint8_t*>(converted_[0].data()),
                                  reinterpret_cast<std::uint8_t*>(converted_[1].data())};
  const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(interleaved.data())};
  const int produced = library_.swr_convert(resampler_, out, room, in, in_samples);
  if (produced < 0) return "the sound could not be resampled: " + error_text(library_, produced);
  // `produced` counts samples per channel and can be less than the room, so only that many are
  // taken from the front of each converted plane.
  for (int channel = 0; channel < kChannels; ++channel) {
    planes_[channel].insert(planes_[channel].end(), converted_[channel].begin(),
                            converted_[channel].begin() + produced);
  }
  // position_ counts samples as they are taken, encoded_ as they go to the encoder; the difference
  // is always pending().
  position_ += produced;
  return encode_whole_frames(sink);
}

// Silence goes straight into planes_ past the resampler, so `samples` counts at 48 kHz and no
// format needs to be readied first.
std::optional<std::string> AacEncoder::add_silence(std::int64_t samples, const PacketSink& sink) {
  if (samples <= 0) return std::nullopt;
  // A frame at a time, so that a long gap never holds more than one frame of zeros.
  while (samples > 0) {
    // With a frame size of 1024, 2500 samples go in as 1024, 1024 and 452; what does not fill a
    // frame waits for the next call.
    const std::int64_t now = std::min<std::int64_t>(samples, context_->frame_size);
    for (auto& plane : planes_) plane.insert(plane.end(), static_cast<std::size_t>(now), 0.0f);
    position_ += now;
    samples -= now;
    if (auto error = encode_whole_frames(sink)) return error;
  }
  return std::nullopt;
}

std::optional<std::string> AacEncoder::finish(const PacketSink& sink) {
  if (auto error = encode_whole_frames(sink)) return error;
  // The encoder takes a shorter last frame.
  if (pending() > 0) {
    if (auto error = encode(static_cast<int>(pending()), sink)) return error;
  }
  // A null frame starts the flush: the encoder gives out the packets it still holds, and drain()
  // then ends on AVERROR_EOF. It takes no more frames after that.
  if (const int error = library_.avcodec_send_frame(context_, nullptr); error < 0) {
    return "the sound could not be encoded: " + error_text(library_, error);
  }
  return drain(sink);
}

std::optional<std::string> AacEncoder::encode_whole_frames(const PacketSink& sink) {
  while (pending() >= static_cast<std::size_t>(context_->frame_size)) {
    if (auto error = encode(context_->frame_size, sink)) return error;
  }
  // Frames only move head_ forward, which is cheap; the erase shifts what remains. With
  // 1024-sample frames it happens after 16 of them. Both planes lose the same amount and head_
  // returns to 0, so pending() is unchanged.
  if (head_ >= kCompactAfter) {
    for (auto& plane : planes_)
      plane.erase(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  return std::nullopt;
}

std::optional<std::string> AacEncoder::encode(int samples, const PacketSink& sink) {
  // The encoder may still hold a reference to the buffers of the last frame. This gives the frame
  // its own buffers in that case, and must come before the copy because the data pointers can
  // change.
  if (const int error = library_.av_frame_make_writable(frame_); error < 0) {
    return "the sound could not be encoded: " + error_text(library_, error);
  }
  frame_->nb_samples = samples;
  for (int channel = 0; channel < kChannels; ++channel) {
    // The caller makes sure that `samples` is at most pending() and at most frame_size, so neither
    // the read nor the write runs past its buffer.
    std::memcpy(frame_->data[channel], planes_[channel].data() + head_,
                sizeof(float) * static_cast<std::size_t>(samples));
  }
  head_ += static_cast<std::size_t>(samples);
  // The time is the number of samples sent before this frame: 0, 1024, 2048 for frames of 1024.
  frame_->pts = encoded_;
  encoded_ += samples;
  if (const int error = library_.avcodec_send_frame(context_, frame_); error < 0) {
    return "the sound could not be encoded: " + error_text(library_, error);
  }
  // Packets are fetched after every frame, since the encoder can refuse new input while its output
  // waits.
  return drain(sink);
}

std::optional<std::string> AacEncoder::drain(const PacketSink& sink) {
  while (true) {
    const int error = library_.avcodec_receive_packet(context_, packet_);
    // Both are normal ends: EAGAIN means that more input is needed, EOF that the flush is
    // complete.
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return std::nullopt;
    if (error < 0) return "the sound could not be encoded: " + error_text(library_, error);
    // The packet is released right after the call, on failure as well, because packet_ is reused.
    // A sink that needs the data for longer must take its own reference or copy.
    auto failure = sink(*packet_);
    library_.av_packet_unref(packet_);
    if (failure) return failure;
  }
}

}  // namespace kelvane_viewer_lib::recording
