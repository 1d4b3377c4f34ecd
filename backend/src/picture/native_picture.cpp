#include "picture/native_picture.h"

#include "log/log.h"
#include "picture/decode_gate.h"
#include "picture/ffmpeg_log.h"
#include "picture/h264_decoder.h"
#include "picture/key_frame_wait.h"
#include "picture/reference_chain.h"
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

// Byte 9, bit 0 of a video message (type byte included); false for anything too short to be one.
bool key_frame_bit(const std::vector<std::uint8_t>& message) {
  return message.size() >= protocol::kVideoFrameHeaderSize && message[0] == 0x01 &&
         (message[9] & 1) != 0;
}

}  // namespace

struct NativePicture::Worker {
  explicit Worker(PictureReady ready_) : ready(std::move(ready_)) {}

  void run();
  void start_stream();
  void decode(VideoQueue::Message message);
  void fail(const std::string& error, Clock::time_point now);
  void skip(KeyFrameReason reason, std::uint64_t count, Clock::time_point now);

  const PictureReady ready;
  LatestPicture latest;
  VideoQueue queue;

  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> decoded{0};
  std::atomic<std::uint64_t> skipped{0};
  std::atomic<std::uint64_t> waits{0};
  std::atomic<std::uint64_t> decoder_errors{0};
  std::atomic<int> width{0};
  std::atomic<int> height{0};
  std::atomic<bool> waiting{false};

  std::mutex ask_mutex;  // guards next_ask between begin_stream and the decoding thread
  AskForKeyFrame next_ask;

  // The decoding thread's own.
  H264Decoder decoder;
  ReferenceChain chain;
  DecodeGate gate;
  KeyFrameWait wait;
  std::unique_ptr<Picture> spare = std::make_unique<Picture>();

  std::thread thread;  // last: starts once everything above exists
};

NativePicture::NativePicture(PictureReady ready) : worker_(std::make_unique<Worker>(std::move(ready))) {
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
  // What the old stream left waiting is never decoded.
  worker_->skipped += worker_->queue.begin_stream();
}

void NativePicture::push(std::vector<std::uint8_t> message) {
  ++worker_->received;
  const bool key_frame = key_frame_bit(message);
  worker_->skipped += worker_->queue.push(std::move(message), key_frame, Clock::now());
}

PictureFigures NativePicture::figures() const {
  const Worker& worker = *worker_;
  return {.received = worker.received.load(),
          .decoded = worker.decoded.load(),
          .skipped = worker.skipped.load(),
          .waits = worker.waits.load(),
          .decoder_errors = worker.decoder_errors.load(),
          .width = worker.width.load(),
          .height = worker.height.load(),
          .waiting_for_key_frame = worker.waiting.load()};
}

LatestPicture& NativePicture::latest() { return worker_->latest; }

void NativePicture::Worker::run() {
  for (;;) {
    VideoQueue::Taken taken = queue.take();
    if (taken.new_stream) start_stream();
    if (taken.dropped > 0) {
      logger().debug("Picture: the decoder fell behind; dropped {} video messages", taken.dropped);
      if (taken.dropped_without_key) {
        skip(KeyFrameReason::queue_dropped_video, taken.dropped, Clock::now());
        gate.await_key(KeyFrameReason::queue_dropped_video);
      } else {
        skipped += taken.dropped;  // the key frame kept next needs none of them
      }
    }
    if (!taken.message) {
      if (taken.new_stream || taken.dropped > 0) continue;
      return;  // stopping
    }
    decode(std::move(*taken.message));
  }
}

void NativePicture::Worker::start_stream() {
  AskForKeyFrame ask;
  {
    std::lock_guard lock(ask_mutex);
    ask = next_ask;
  }
  wait.reset(std::move(ask));
  waiting = false;
  chain.reset();
  gate.await_key(KeyFrameReason::stream_start);
  decoder.flush();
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
  if (message.follows_drop) gate.await_key(KeyFrameReason::queue_dropped_video);
  const ReferenceChain::Verdict verdict = chain.check(video->data);
  const DecodeGate::Decision decision = gate.decide(video->header.key_frame, verdict, chain.broken_by_size());
  if (!decision.decode) {
    skip(decision.reason, 1, now);
    return;
  }

  const H264Decoder::Outcome outcome = decoder.decode(video->data, *spare);
  if (outcome.kind == H264Decoder::Outcome::Kind::failed) {
    fail(outcome.error, now);
    return;
  }
  if (outcome.kind == H264Decoder::Outcome::Kind::no_picture) return;

  spare->agent_timestamp = video->header.timestamp;
  spare->decoded_at = Clock::now();
  spare->number = decoded.load(std::memory_order_relaxed) + 1;
  width = spare->width;
  height = spare->height;
  spare = latest.put(std::move(spare));
  if (!spare) spare = std::make_unique<Picture>();  // the window holds the other one
  ++decoded;
  wait.key_picture_decoded();
  waiting = false;
  if (ready) ready();
}

void NativePicture::Worker::fail(const std::string& error, Clock::time_point now) {
  ++decoder_errors;
  logger().warn("Picture: {}; waiting for a key frame", error);
  // What the decoder holds may now lack this picture: start again at a key frame.
  decoder.flush();
  chain.reset();
  gate.await_key(KeyFrameReason::decoder_failed);
  const std::uint64_t waits_before = wait.count();
  wait.need_key(KeyFrameReason::decoder_failed, now);
  waits += wait.count() - waits_before;
  waiting = wait.waiting();
}

void NativePicture::Worker::skip(KeyFrameReason reason, std::uint64_t count, Clock::time_point now) {
  skipped += count;
  const std::uint64_t waits_before = wait.count();
  wait.need_key(reason, now);
  waits += wait.count() - waits_before;
  waiting = wait.waiting();
}

}  // namespace kelvane_viewer_lib::picture
