#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "recording/muxing_library.h"

namespace kelvane_viewer_lib::recording {

// A recording's sound: interleaved float samples of any rate and channel count in, resampled to
// 48 kHz stereo (libswresample) and encoded as AAC by FFmpeg's own encoder. Its clock is the
// number of 48 kHz samples it was given, silence included. Cannot be copied.
class AacEncoder {
 public:
  static constexpr int kSampleRate = 48000;
  // Takes each packet, its times in samples (1/48000 s); an error text stops the encoding.
  using PacketSink = std::function<std::optional<std::string>(AVPacket& packet)>;

  // The encoder, or why it could not be opened.
  static std::variant<std::unique_ptr<AacEncoder>, std::string> open(const MuxingLibrary& library);
  ~AacEncoder();
  AacEncoder(const AacEncoder&) = delete;
  AacEncoder& operator=(const AacEncoder&) = delete;

  const AVCodecContext& context() const { return *context_; }
  // The samples the encoder puts before the first one it was given (its packets' times start
  // this much below zero).
  int priming() const { return context_->initial_padding; }
  // Samples taken so far, at 48 kHz.
  std::int64_t position() const { return position_; }

  // Readies the resampler for sound of this format (kept until another comes); why it cannot take
  // it, in which case the caller leaves that sound out.
  std::optional<std::string> use_format(int sample_rate, int channels);
  // Samples of the format last readied by use_format().
  std::optional<std::string> add(std::span<const float> interleaved, const PacketSink& sink);
  std::optional<std::string> add_silence(std::int64_t samples, const PacketSink& sink);
  // Encodes what is left and drains the encoder; nothing may be added afterwards.
  std::optional<std::string> finish(const PacketSink& sink);

 private:
  AacEncoder(const MuxingLibrary& library, AVCodecContext* context, AVFrame* frame,
             AVPacket* packet);

  std::optional<std::string> encode_whole_frames(const PacketSink& sink);
  std::optional<std::string> encode(int samples, const PacketSink& sink);
  std::optional<std::string> drain(const PacketSink& sink);
  std::size_t pending() const { return planes_[0].size() - head_; }

  const MuxingLibrary& library_;
  AVCodecContext* context_;
  AVFrame* frame_;
  AVPacket* packet_;
  SwrContext* resampler_ = nullptr;
  int resampler_rate_ = 0;
  int resampler_channels_ = 0;
  // Samples waiting for a whole frame, one vector per output channel, from index head_.
  std::array<std::vector<float>, 2> planes_;
  std::size_t head_ = 0;
  std::array<std::vector<float>, 2> converted_;  // reused output of the resampler
  std::int64_t position_ = 0;
  std::int64_t encoded_ = 0;
};

}  // namespace kelvane_viewer_lib::recording
