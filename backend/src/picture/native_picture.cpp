#include "picture/native_picture.h"

#include "log/log.h"
#include "picture/decoder_factory.h"
#include "picture/ffmpeg_log.h"
#include "picture/h264_decoder.h"
#include "picture/video_queue.h"
#include "protocol/media_messages.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace kelvane_viewer_lib::picture {
namespace {

using protocol::KeyFrameReason;
using Clock = std::chrono::steady_clock;

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::picture");
  return instance;
}

std::uint64_t packed(OutputSize size) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(size.width)) << 32) |
         static_cast<std::uint32_t>(size.height);
}

OutputSize unpacked(std::uint64_t size) {
  return {static_cast<int>(static_cast<std::uint32_t>(size >> 32)), static_cast<int>(static_cast<std::uint32_t>(size))};
}

// A new decoder at most this often while none can be made.
constexpr auto kDecoderRetry = std::chrono::seconds(1);

// Byte 9, bit 0 of a video message (type byte included); false for anything too short to be one.
bool key_frame_bit(const std::vector<std::uint8_t>& message) {
  return message.size() >= protocol::kVideoFrameHeaderSize && message[0] == 0x01 &&
         (message[9] & 1) != 0;
}

}  // namespace

struct NativePicture::Worker {
  Worker(PictureReady ready_, DecoderFactory make_decoder_)
      : ready(std::move(ready_)),
        make_decoder(make_decoder_ ? std::move(make_decoder_) : standard_decoder_factory()),
        decoder(make_decoder()) {}

  void run();
  void start_stream();
  void decode(VideoQueue::Message message);
  void convert_again();
  void hand_over(std::uint64_t number);
  void replace_decoder(const std::string& why, Clock::time_point now);
  void fail(const std::string& error, Clock::time_point now);
  bool behind(std::size_t waiting, Clock::duration oldest_wait);

  const PictureReady ready;
  const DecoderFactory make_decoder;
  LatestPicture latest;
  VideoQueue queue;

  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> decoded{0};
  std::atomic<std::uint64_t> skipped{0};
  std::atomic<std::uint64_t> decoder_errors{0};
  std::atomic<std::uint64_t> decoder_restarts{0};
  std::atomic<std::uint64_t> decode_time_us{0};
  std::atomic<std::uint64_t> output_size{0};
  std::atomic<int> width{0};
  std::atomic<int> height{0};

  std::mutex ask_mutex;  // guards next_ask between begin_stream and the decoding thread
  AskForKeyFrame next_ask;

  // The decoding thread's own. No decoder while a new one cannot be made.
  std::unique_ptr<VideoDecoder> decoder;
  Clock::time_point last_decoder_attempt{};
  // The last picture decoded, for converting it again.
  std::uint64_t last_timestamp = 0;
  Clock::time_point last_decoded_at{};
  // Called on the decoding thread; the lock lets other threads read the rules' state and tell
  // them about the agent.
  mutable std::mutex rules_mutex;
  StreamRules rules;
  std::unique_ptr<Picture> spare = std::make_unique<Picture>();

  std::thread thread;  // last: starts once everything above exists
};

NativePicture::NativePicture(PictureReady ready, DecoderFactory make_decoder)
    : worker_(std::make_unique<Worker>(std::move(ready), std::move(make_decoder))) {
  route_ffmpeg_log();
  worker_->thread = std::thread([worker = worker_.get()] { worker->run(); });
}

NativePicture::~NativePicture() {
  worker_->queue.stop();
  worker_->thread.join();
}

void NativePicture::begin_stream(AskForKeyFrame ask) {
  {
    std::lock_guard lock(worker_->ask_mutex);
    worker_->next_ask = std::move(ask);
  }
  {
    std::lock_guard lock(worker_->rules_mutex);
    worker_->rules.set_key_frames_on_request(false);
  }
  // What the old stream left waiting is never decoded.
  worker_->skipped += worker_->queue.begin_stream();
}

void NativePicture::push(std::vector<std::uint8_t> message) {
  ++worker_->received;
  const bool key_frame = key_frame_bit(message);
  worker_->skipped += worker_->queue.push(std::move(message), key_frame, Clock::now());
}

void NativePicture::set_key_frames_on_request(bool answered) {
  std::lock_guard lock(worker_->rules_mutex);
  worker_->rules.set_key_frames_on_request(answered);
}

StreamRulesState NativePicture::rules_state() const {
  std::lock_guard lock(worker_->rules_mutex);
  return worker_->rules.state(Clock::now());
}

void NativePicture::set_output_size(OutputSize size) {
  if (worker_->output_size.exchange(packed(size), std::memory_order_relaxed) != packed(size)) worker_->queue.poke();
}

PictureFigures NativePicture::figures() const {
  const Worker& worker = *worker_;
  const StreamRulesState rules = rules_state();
  return {.received = worker.received.load(),
          .decoded = worker.decoded.load(),
          .skipped = worker.skipped.load(),
          .waits = rules.waits,
          .decoder_errors = worker.decoder_errors.load(),
          .decoder_restarts = worker.decoder_restarts.load(),
          .decode_time_us = worker.decode_time_us.load(),
          .width = worker.width.load(),
          .height = worker.height.load(),
          .waiting_for_key_frame = rules.waiting_for_key_frame};
}

LatestPicture& NativePicture::latest() { return worker_->latest; }

void NativePicture::Worker::run() {
  for (;;) {
    VideoQueue::Taken taken =
        queue.take([this](std::size_t waiting, Clock::duration oldest_wait) { return behind(waiting, oldest_wait); });
    if (taken.new_stream) start_stream();
    if (taken.dropped > 0) {
      logger().debug("Picture: the decoder fell behind; dropped {} video messages", taken.dropped);
      skipped += taken.dropped;
      std::lock_guard lock(rules_mutex);
      rules.fell_behind(taken.dropped, !taken.dropped_without_key, Clock::now());
    }
    if (!taken.message) {
      if (taken.poked) convert_again();
      if (taken.new_stream || taken.dropped > 0 || taken.poked) continue;
      return;  // stopping
    }
    try {
      decode(std::move(*taken.message));
    } catch (const std::exception& error) {
      replace_decoder(error.what(), Clock::now());
    }
  }
}

// The decoder threw: what it holds cannot be trusted, so a new one starts at the next key frame.
void NativePicture::Worker::replace_decoder(const std::string& why, Clock::time_point now) {
  ++decoder_errors;
  logger().warn("Picture: the decoder failed ({}); starting a new one", why);
  decoder.reset();
  last_decoder_attempt = now;
  try {
    decoder = make_decoder();
    ++decoder_restarts;
  } catch (const std::exception& error) {
    logger().error("Picture: a new decoder could not be made ({}); trying again at a key frame", error.what());
  }
  std::lock_guard lock(rules_mutex);
  rules.decoder_failed(now);
}

// Called by the queue under its lock, on the decoding thread.
bool NativePicture::Worker::behind(std::size_t waiting, Clock::duration oldest_wait) {
  std::lock_guard lock(rules_mutex);
  return rules.behind(waiting, oldest_wait);
}

// The window's size for the picture changed: the last picture is converted again at the new
// size, so a still screen is not shown stretched from the old one.
void NativePicture::Worker::convert_again() {
  if (!decoder || decoded.load(std::memory_order_relaxed) == 0) return;
  try {
    if (!decoder->convert_last(*spare, unpacked(output_size.load(std::memory_order_relaxed)))) return;
  } catch (const std::exception& error) {
    replace_decoder(error.what(), Clock::now());
    return;
  }
  spare->agent_timestamp = last_timestamp;
  spare->decoded_at = last_decoded_at;
  hand_over(decoded.load(std::memory_order_relaxed));
}

// Puts the spare picture into the slot and takes the next spare: the one the slot held, one the
// window gave back, or new storage only when neither is there.
void NativePicture::Worker::hand_over(std::uint64_t number) {
  spare->number = number;
  width = spare->source_width;
  height = spare->source_height;
  spare = latest.put(std::move(spare));
  if (!spare) spare = latest.reuse();
  if (!spare) spare = std::make_unique<Picture>();
  if (ready) ready();
}

void NativePicture::Worker::start_stream() {
  AskForKeyFrame ask;
  {
    std::lock_guard lock(ask_mutex);
    ask = next_ask;
  }
  {
    std::lock_guard lock(rules_mutex);
    rules.begin_stream(std::move(ask));
  }
  if (decoder) decoder->flush();
}

void NativePicture::Worker::decode(VideoQueue::Message message) {
  const Clock::time_point now = Clock::now();
  const auto video = protocol::parse_video_frame(message.bytes);
  if (!video) {
    ++skipped;
    logger().warn("Picture: a video message of {} bytes is too short to hold a picture; skipped",
                  message.bytes.size());
    return;
  }
  StreamRules::Verdict verdict;
  {
    std::lock_guard lock(rules_mutex);
    if (message.dropped_before > 0) rules.lost(KeyFrameReason::queue_dropped_video, message.dropped_before, now);
    verdict = rules.video(video->data, video->header.key_frame, now);
  }
  if (!verdict.pass) {
    ++skipped;
    return;
  }

  if (!decoder) {
    if (!video->header.key_frame || now - last_decoder_attempt < kDecoderRetry) {
      ++skipped;
      std::lock_guard lock(rules_mutex);
      rules.lost(KeyFrameReason::decoder_failed, 1, now);
      return;
    }
    last_decoder_attempt = now;
    decoder = make_decoder();  // throws again: run() counts it and waits for the next key frame
    ++decoder_restarts;
  }

  const VideoDecoder::Outcome outcome =
      decoder->decode(video->data, *spare, unpacked(output_size.load(std::memory_order_relaxed)));
  if (outcome.kind == VideoDecoder::Outcome::Kind::failed) {
    fail(outcome.error, now);
    return;
  }
  if (outcome.kind == VideoDecoder::Outcome::Kind::no_picture) return;

  const Clock::time_point done = Clock::now();
  decode_time_us += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(done - now).count());
  spare->agent_timestamp = last_timestamp = video->header.timestamp;
  spare->decoded_at = last_decoded_at = done;
  ++decoded;
  {
    std::lock_guard lock(rules_mutex);
    rules.picture_out(done);
  }
  hand_over(decoded.load(std::memory_order_relaxed));
}

void NativePicture::Worker::fail(const std::string& error, Clock::time_point now) {
  ++decoder_errors;
  logger().warn("Picture: {}; waiting for a key frame", error);
  // What the decoder holds may now lack this picture: start again at a key frame.
  decoder->flush();
  std::lock_guard lock(rules_mutex);
  rules.decoder_failed(now);
}

}  // namespace kelvane_viewer_lib::picture
