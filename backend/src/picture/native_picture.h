#pragma once

#include "picture/h264_decoder.h"
#include "picture/latest_picture.h"
#include "picture/stream_rules.h"
#include "protocol/key_frame_request.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kelvane_viewer_lib::picture {

// What the window's picture path has done since the process started (the figures panel and the
// benchmarks read differences).
struct PictureFigures {
  std::uint64_t received = 0;        // video messages handed in
  std::uint64_t decoded = 0;         // pictures out of the decoder
  std::uint64_t skipped = 0;         // video messages not decoded: waiting for a key frame, or behind
  std::uint64_t waits = 0;           // times a wait for a key frame began
  std::uint64_t decoder_errors = 0;  // decode calls the decoder refused, and decoders that failed
  std::uint64_t decoder_restarts = 0;  // decoders made anew after one threw
  std::uint64_t decode_time_us = 0;    // time spent decoding and converting the pictures decoded
  int width = 0;                     // the latest decoded picture's size, 0 before the first
  int height = 0;
  bool waiting_for_key_frame = false;
};

// Decodes the remote screen's H.264 video on a thread of its own and keeps the newest picture for
// the window. Loss follows the picture's rules (StreamRules, on the decoding thread): a broken
// reference chain or a failed decode skips to the next key frame and asks for one; a decoder
// that falls behind drops what waits and goes on from the newest key frame waiting, or the next
// one; a decoder that throws is replaced by a new one, which waits for a key frame too.
class NativePicture {
 public:
  // Called on the decoding thread; the connection's own request path limits the rate.
  using AskForKeyFrame = std::function<void(protocol::KeyFrameReason)>;
  // Called on the decoding thread after each new picture is put into latest(), until the
  // destructor returns (what it reaches must outlive this object).
  using PictureReady = std::function<void()>;

  // Makes the decoder; what it throws leaves the decoding thread without one.
  using DecoderFactory = std::function<std::unique_ptr<VideoDecoder>()>;

  // Makes the first decoder here (standard_decoder_factory's unless another is given): when
  // that throws, so does the constructor, and the window keeps the page's picture.
  explicit NativePicture(PictureReady ready, DecoderFactory make_decoder = nullptr);
  ~NativePicture();
  NativePicture(const NativePicture&) = delete;
  NativePicture& operator=(const NativePicture&) = delete;

  // A new connection's stream begins: the decoder starts over and waits for a key frame, asking
  // through `ask` when the first video message is not one. Its agent is not known to answer
  // key-frame requests until set_key_frames_on_request says so.
  void begin_stream(AskForKeyFrame ask);
  // Any thread: the current stream's agent answers key-frame requests (protocol version 2).
  void set_key_frames_on_request(bool answered);
  // One opened video message, type byte included. Never waits.
  void push(std::vector<std::uint8_t> message);

  // Any thread: the size the window shows the picture at, in device pixels (zero: the picture's
  // own size). Pictures are converted to it; a change converts the last picture again.
  void set_output_size(OutputSize size);

  PictureFigures figures() const;
  // Any thread: the picture's rules' counters and wait.
  StreamRulesState rules_state() const;
  LatestPicture& latest();

 private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace kelvane_viewer_lib::picture
