/*
 * Sends one viewer a moving picture, a chime, the cursor and machine figures through the session's
 * sealed output, and reacts to the viewer's input. start() launches three coroutines on the
 * session's executor and one thread that either paints and encodes a desktop or plays a file. That
 * thread posts its finished pictures back to the executor, where deliver_video() drops or sends
 * them. Size and encoder settings reach the thread as atomics, with a flag raised after the new
 * value is stored. stop() cancels the timers and joins the thread, after which start() does
 * nothing.
 */
#include "agent/media/media_streamer.h"

#include "agent/media/audio_chime.h"
#include "agent/media/cursor_shapes.h"
#include "agent/media/desktop_scene.h"
#include "agent/media/h264_encoder.h"
#include "agent/media/system_stats.h"
#include "agent/media/video_file_source.h"
#include "log/log.h"
#include "protocol/media_messages.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cmath>
#include <ctime>
#include <numbers>
#include <optional>

namespace kelvane_demo::agent::media {

namespace asio = boost::asio;
namespace protocol = kelvane_viewer_lib::protocol;
using Clock = std::chrono::steady_clock;

namespace {

spdlog::logger& logger() {
  static auto& instance = kelvane_viewer_lib::log::target("kelvane_demo::agent::media::media_streamer");
  return instance;
}

constexpr auto kAudioPeriod = std::chrono::milliseconds(20);
// Sound messages whose send time is kept: 20 s of them.
constexpr std::size_t kAudioSentKept = 1000;
constexpr auto kCursorPeriod = std::chrono::milliseconds(33);
constexpr auto kStatsPeriod = std::chrono::seconds(2);
// After this long without pointer input the agent moves the cursor by itself again.
constexpr auto kPointerIdle = std::chrono::seconds(3);
constexpr std::string_view kDesktopClipboard = "Copied on demo-desktop";
// Video waiting to be written beyond this is stale: frames are dropped until it drains, then a
// key frame restarts the picture.
constexpr std::size_t kVideoBacklogBytes = 512 * 1024;

// The bit rate follows the pixel rate: 1920x1080 at 60 is 124,416,000 pixels a second, so about
// 7.5 Mbit/s for low latency and 18.7 for quality, with a ceiling of 40 Mbit/s. Without an
// explicit interval, key frames are two or four seconds apart, which is 120 or 240 frames at 60
// fps.
EncoderMode mode_for(const VideoFormat& format, bool quality, std::optional<unsigned> key_interval) {
  const double pixels_per_second = double(format.width) * format.height * format.fps;
  // Bits per pixel: modest for low latency (faster to send, shorter key-frame distance), more
  // for quality.
  const double bits_per_pixel = quality ? 0.15 : 0.06;
  EncoderMode mode;
  mode.bitrate = static_cast<int>(std::min(pixels_per_second * bits_per_pixel, 40e6));
  mode.idr_period = key_interval ? *key_interval : format.fps * (quality ? 4 : 2);
  return mode;
}

// Both dimensions share one atomic value, so a reader can't combine the width of one change with
// the height of another. The width is widened before the shift, since shifting a 32-bit value by
// 32 is undefined.
std::uint64_t pack_size(unsigned width, unsigned height) {
  return std::uint64_t{width} << 32 | height;
}
// Undoes pack_size() on a copy of the format; the frame rate, file and other settings carry over.
VideoFormat with_size(VideoFormat format, std::uint64_t packed) {
  format.width = static_cast<unsigned>(packed >> 32);
  format.height = static_cast<unsigned>(packed & 0xffffffffu);
  return format;
}

// Wall-clock time rather than the steady clock, because these stamps are compared with times taken
// by the viewer, and a steady clock has no shared starting point.
std::uint64_t realtime_microseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

class MediaBehaviour final : public SessionBehaviour {
 public:
  explicit MediaBehaviour(std::shared_ptr<MediaStreamer> streamer) : streamer_(std::move(streamer)) {}
  // The running coroutines own the streamer too, so releasing this pointer alone would not end
  // them. The explicit stop() does, and it may follow the one from on_closed() because a second
  // call returns at once.
  ~MediaBehaviour() override { streamer_->stop(); }
  void on_keyed() override { streamer_->start(); }
  void on_message(std::span<const std::uint8_t> plaintext) override { streamer_->on_message(plaintext); }
  void on_closed() override { streamer_->stop(); }
  bool change_video_size(unsigned width, unsigned height) override {
    streamer_->change_video_size(width, height);
    return true;
  }
  bool set_still(bool still) override {
    streamer_->set_still(still);
    return true;
  }
  bool set_silent(bool silent) override {
    streamer_->set_silent(silent);
    return true;
  }
  bool request_key_frame() override {
    streamer_->request_key_frame();
    return true;
  }
  bool set_key_interval(std::optional<unsigned> frames) override {
    streamer_->set_key_interval(frames);
    return true;
  }
  bool drop_video(unsigned count) override {
    streamer_->drop_video(count);
    return true;
  }
  std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> audio_sent() const override {
    return streamer_->audio_sent();
  }

 private:
  std::shared_ptr<MediaStreamer> streamer_;
};

}  // namespace

// Returns null when the session is already gone, as there is no executor to run on. The streamer
// must be made by make_shared because start() and post_video() call shared_from_this(), and it
// keeps just a weak reference to the session.
std::unique_ptr<SessionBehaviour> make_media_behaviour(std::weak_ptr<SessionOutput> output,
                                                       VideoFormat format) {
  auto locked = output.lock();
  if (!locked) return nullptr;
  return std::make_unique<MediaBehaviour>(
      std::make_shared<MediaStreamer>(output, locked->executor(), format));
}

MediaStreamer::MediaStreamer(std::weak_ptr<SessionOutput> output, asio::any_io_executor executor,
                             VideoFormat format)
    : output_(std::move(output)),
      executor_(executor),
      format_(format),
      input_(static_cast<int>(format.width), static_cast<int>(format.height)),
      video_size_(pack_size(format.width, format.height)),
      key_interval_(format.key_interval ? std::int64_t{*format.key_interval} : kDefaultKeyInterval),
      audio_timer_(executor),
      cursor_timer_(executor),
      stats_timer_(executor) {}

MediaStreamer::~MediaStreamer() { stop(); }

// Runs once. The start time is set before anything that measures from it, namely the idle cursor
// and the encoding thread, and the channel is copied first so that the first picture can show it.
// Each coroutine holds a shared pointer to the streamer, while the thread captures a plain `this`
// and depends on stop() joining it.
void MediaStreamer::start() {
  if (started_streaming_ || stopping_) return;
  started_streaming_ = true;
  started_ = Clock::now();
  refresh_channel();
  logger().info("Streaming {}x{}@{} to the viewer", format_.width, format_.height, format_.fps);
  update_cursor(true);
  send(protocol::build_clipboard(kDesktopClipboard));
  auto self = shared_from_this();
  asio::co_spawn(executor_, audio_loop(self), asio::detached);
  asio::co_spawn(executor_, cursor_loop(self), asio::detached);
  asio::co_spawn(executor_, stats_loop(self), asio::detached);
  encoder_thread_ = std::thread([this] { format_.file.empty() ? encode_loop() : file_loop(); });
}

// The exchange lets just the first caller through. Cancelled waits complete with an error, which
// ends the coroutines; the thread notices the flag after its current sleep or picture, so the join
// can block for about that long. The thread never waits for the executor, so joining from the
// network thread can't deadlock. The id check is there because a thread can't join itself.
void MediaStreamer::stop() {
  if (stopping_.exchange(true)) return;
  audio_timer_.cancel();
  cursor_timer_.cancel();
  stats_timer_.cancel();
  if (encoder_thread_.joinable() && encoder_thread_.get_id() != std::this_thread::get_id()) {
    encoder_thread_.join();
  }
  if (started_streaming_) {
    logger().info("Stream stopped: {} video frames sent, {} dropped while the connection was backed up",
                  frames_sent_, frames_dropped_);
  }
}

// The session is queried before the lock is taken, so the encoding thread is held up just for the
// move. Once the session is gone the last known values stay.
void MediaStreamer::refresh_channel() {
  auto output = output_.lock();
  if (!output) return;
  Channel now{output->verification_code().value_or(""), output->protocol_version()};
  std::lock_guard lock(channel_mutex_);
  channel_ = std::move(now);
}

// The value is stored before the flag is raised. The encoding thread clears the flag before it
// reads the value, so a change arriving in between causes at most one extra set_mode(), not a lost
// update.
void MediaStreamer::set_key_interval(std::optional<unsigned> frames) {
  key_interval_ = frames ? std::int64_t{*frames} : kDefaultKeyInterval;
  mode_changed_ = true;
  logger().info("Key frames: {}", !frames ? std::string("default interval")
                                  : *frames == kNeverKeyInterval ? std::string("only when needed")
                                                                 : "every " + std::to_string(*frames) + " frames");
}

std::optional<unsigned> MediaStreamer::key_interval() const {
  const auto frames = key_interval_.load();
  // The stored type is wider than unsigned, so -1 can stand for "no setting" without colliding
  // with a real frame count.
  if (frames == kDefaultKeyInterval) return std::nullopt;
  return static_cast<unsigned>(frames);
}

// Pointer mapping changes at once, while the picture follows when the encoding thread sees the
// flag. The flag goes up last, so that whoever sees it also finds the new size.
void MediaStreamer::change_video_size(unsigned width, unsigned height) {
  video_size_ = pack_size(width, height);
  input_.resize(static_cast<int>(width), static_cast<int>(height));
  size_changed_ = true;
}

// False means that nothing was sent: the session is gone, the streamer is stopping, or the output
// refused the message. Callers that keep a record of what was sent update it just on true.
bool MediaStreamer::send(const std::vector<std::uint8_t>& plaintext) {
  auto output = output_.lock();
  return output && !stopping_ && output->send_sealed(plaintext);
}

void MediaStreamer::on_message(std::span<const std::uint8_t> plaintext) {
  switch (input_.apply(plaintext)) {
    case InputState::Effect::kModeChanged: {
      const bool quality = input_.snapshot().quality_mode;
      quality_mode_ = quality;
      mode_changed_ = true;
      logger().info("Stream mode: {}", quality ? "quality" : "low latency");
      break;
    }
    case InputState::Effect::kClipboard:
      // The viewer's text becomes this desktop's clipboard (the picture shows it). Answering with
      // it would make every later sync push the answer back again, growing without end.
      break;
    case InputState::Effect::kPointer:
    case InputState::Effect::kButtons:
      // Moves the cursor right away instead of at the next 33 ms tick. Input that arrives before
      // start() is still kept in input_, and the first update_cursor() picks it up.
      if (started_streaming_) update_cursor(false);
      break;
    case InputState::Effect::kNone:
      break;
  }
}

// Follows the viewer's pointer while it is recent, otherwise circles, and sends a message just
// when the position or shape differs from the last one sent.
void MediaStreamer::update_cursor(bool force_shape) {
  const InputSnapshot input = input_.snapshot();
  const auto now = Clock::now();
  int x;
  int y;
  if (input.pointer_seen && now - input.last_pointer_input < kPointerIdle) {
    x = input.pointer_x;
    y = input.pointer_y;
  } else if (still_ && cursor_sent_ && !force_shape) {
    // A still picture keeps the cursor where it was last sent. The first update passes this branch
    // by, since the viewer needs one position and shape to begin with.
    return;
  } else {
    // Idle: the cursor circles the middle of the picture once every eight seconds.
    const VideoFormat picture = with_size(format_, video_size_);
    // A full turn takes eight seconds. Both axes use a quarter of the height, which makes a circle
    // and not an ellipse: in 1920x1080, two seconds after the start the angle is a quarter turn
    // and the cursor is at 960, 810, below the middle because y grows downwards.
    const double angle = std::chrono::duration<double>(now - started_).count() * 2 * std::numbers::pi / 8;
    x = static_cast<int>(picture.width / 2 + std::cos(angle) * picture.height / 4);
    y = static_cast<int>(picture.height / 2 + std::sin(angle) * picture.height / 4);
  }
  // The crosshair shows for as long as the main button is held.
  const bool crosshair = input.buttons[0];
  const bool shape_changed = force_shape || !cursor_sent_ || crosshair != cursor_crosshair_;
  if (!shape_changed && x == cursor_x_ && y == cursor_y_) return;

  protocol::CursorUpdate update;
  update.visible = true;
  update.x = x;
  update.y = y;
  if (shape_changed) update.shape = crosshair ? crosshair_cursor() : arrow_cursor();
  // The state is recorded after a successful send. A failed one leaves the old values, so the next
  // tick finds the same difference and tries again, shape included.
  if (send(protocol::build_cursor_update(update))) {
    cursor_sent_ = true;
    cursor_crosshair_ = crosshair;
    cursor_x_ = x;
    cursor_y_ = y;
  }
}

asio::awaitable<void> MediaStreamer::cursor_loop([[maybe_unused]] std::shared_ptr<MediaStreamer> keep_alive) {
  auto next = Clock::now();
  while (!stopping_) {
    // Counting from the previous deadline instead of the current time keeps the work in each round
    // from slowing the rate.
    next += kCursorPeriod;
    cursor_timer_.expires_at(next);
    // as_tuple hands back a cancelled wait as an error code instead of throwing. The flag is
    // tested as well, because a wait that had already completed when stop() ran reports no error.
    auto [ec] = co_await cursor_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec || stopping_) break;
    update_cursor(false);
    // Polls the session, so a code or version that becomes known later reaches the painted picture
    // within a tick or so.
    refresh_channel();
  }
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> MediaStreamer::audio_sent() const {
  std::lock_guard lock(audio_sent_mutex_);
  return {audio_sent_.begin(), audio_sent_.end()};
}

asio::awaitable<void> MediaStreamer::audio_loop([[maybe_unused]] std::shared_ptr<MediaStreamer> keep_alive) {
  AudioChime chime;
  // Samples per channel in one message; a rate of 48000 would give 960.
  constexpr std::size_t kFrames = AudioChime::kSampleRate * kAudioPeriod.count() / 1000;
  auto next = Clock::now();
  while (!stopping_) {
    if (!silent_) {
      const auto samples = chime.next(kFrames);
      if (send(protocol::build_audio_frame(AudioChime::kSampleRate, AudioChime::kChannels, samples))) {
        // Numbers are given out just for messages that were sent, so silent spells and failed
        // sends leave no gap. The lock is for audio_sent(), which may be called from another
        // thread.
        std::lock_guard lock(audio_sent_mutex_);
        audio_sent_.emplace_back(++audio_count_, realtime_microseconds());
        if (audio_sent_.size() > kAudioSentKept) audio_sent_.pop_front();
      }
    }
    next += kAudioPeriod;
    // A deadline in the past completes at once, so a delay of up to 200 ms is made good by sending
    // messages back to back. Beyond that the schedule restarts from now, which avoids a long burst
    // of sound.
    if (Clock::now() > next + 10 * kAudioPeriod) next = Clock::now();  // after a long stall
    audio_timer_.expires_at(next);
    auto [ec] = co_await audio_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) break;
  }
}

asio::awaitable<void> MediaStreamer::stats_loop([[maybe_unused]] std::shared_ptr<MediaStreamer> keep_alive) {
  SystemStats stats;
  stats.sample();  // the first load figure needs a previous sample
  // The first figures go out after half a second, long enough to measure a load over, and later
  // ones every two seconds.
  stats_timer_.expires_after(std::chrono::milliseconds(500));
  while (!stopping_) {
    auto [ec] = co_await stats_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec || stopping_) break;
    const SystemFigures figures = stats.sample();
    send(protocol::build_system_stats(figures.cpu_hundredths, figures.mem_used_mb,
                                      figures.mem_total_mb, figures.process_count));
    stats_timer_.expires_after(kStatsPeriod);
  }
}

void MediaStreamer::encode_loop() {
  // Everything sized to the picture; built again when the size changes mid-stream.
  struct Pipeline {
    std::unique_ptr<H264Encoder> encoder;
    std::unique_ptr<DesktopScene> scene;
    std::unique_ptr<I420Frame> frame;
  };
  // Construction errors are caught here because an exception leaving the thread's function would
  // end the process. The caller gets nothing and leaves the loop: video stops, while sound, cursor
  // and statistics go on.
  const auto build = [this](const VideoFormat& format) -> std::optional<Pipeline> {
    const int width = static_cast<int>(format.width);
    const int height = static_cast<int>(format.height);
    try {
      return Pipeline{std::make_unique<H264Encoder>(width, height, static_cast<float>(format.fps),
                                                    mode_for(format, quality_mode_, key_interval())),
                      std::make_unique<DesktopScene>(width, height), std::make_unique<I420Frame>(width, height)};
    } catch (const std::exception& error) {
      logger().error("No video: {}", error.what());
      return std::nullopt;
    }
  };
  VideoFormat current = with_size(format_, video_size_);
  auto pipeline = build(current);
  if (!pipeline) return;
  // Goes through a floating-point duration so that the fraction survives: 60 fps gives 16.67 ms,
  // where whole milliseconds would give 16.
  const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / format_.fps));
  auto next = Clock::now();
  std::uint32_t sequence = 0;

  while (!stopping_) {
    std::this_thread::sleep_until(next);
    if (stopping_) break;
    const auto now = Clock::now();
    next += interval;
    // At 20 ms a picture, one due at 0 that starts at 50 makes the next deadline 20; 50 is past
    // 40, so it moves to 70 and the missed pictures are skipped.
    if (now > next + interval) next = now + interval;  // fell behind: keep the pace, skip the debt
    // Skips before any flag is cleared, so a size change or key frame request made while still
    // waits for the next picture.
    if (still_) continue;

    // The flag is cleared before the size is read, so a change that arrives during the rebuild
    // raises it again for the next round.
    if (size_changed_.exchange(false)) {
      current = with_size(format_, video_size_);
      logger().info("Picture size changed to {}x{}", current.width, current.height);
      pipeline = build(current);
      if (!pipeline) return;
      mode_changed_ = false;  // the new encoder starts in the current mode
    }
    // Taken anew in each round, because a rebuild replaces the objects they refer to.
    auto& encoder = pipeline->encoder;
    auto& scene = *pipeline->scene;
    auto& frame = *pipeline->frame;
    if (mode_changed_.exchange(false)) encoder->set_mode(mode_for(current, quality_mode_, key_interval()));
    SceneInfo info;
    // The number painted into the picture equals the sequence in its header.
    info.frame_number = sequence;
    info.fps = format_.fps;
    info.seconds = std::chrono::duration<double>(now - started_).count();
    info.now = std::chrono::system_clock::now();
    {
      std::lock_guard lock(channel_mutex_);
      info.verification_code = channel_.verification_code;
      info.protocol_version = channel_.protocol_version;
    }
    scene.paint(frame, input_.snapshot(), info);

    // The flag starts out true, which makes the first picture a key frame. A request that arrives
    // during encoding stays set for the following picture.
    const bool force_key = force_key_frame_.exchange(false);
    auto encoded = encoder->encode(frame, force_key,
                                   std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count());
    // A round without output uses up no sequence number.
    if (!encoded) continue;
    post_video(*encoded, sequence++);
  }
}

// The same pace and header as the encoder's pictures, from the file; after a dropped picture the
// file is played on from its next key frame, since the pictures between need the dropped one.
void MediaStreamer::file_loop() {
  // Changes of size, quality or key interval have no effect in this loop, as the pictures come
  // ready encoded.
  std::unique_ptr<VideoFileSource> source;
  try {
    source = std::make_unique<VideoFileSource>(format_.file);
  } catch (const std::exception& error) {
    logger().error("No video: {}", error.what());
    return;
  }
  logger().info("Video from {}: {} pictures in a loop", format_.file, source->size());
  const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / format_.fps));
  auto next = Clock::now();
  std::uint32_t sequence = 0;
  while (!stopping_) {
    std::this_thread::sleep_until(next);
    if (stopping_) break;
    const auto now = Clock::now();
    next += interval;
    if (now > next + interval) next = now + interval;
    if (still_) continue;
    if (force_key_frame_.exchange(false)) source->skip_to_key_frame();
    post_video(source->next(), sequence++);
  }
}

// Runs on the encoding thread. The message is built here and moved, not copied, to the executor,
// and the captured shared pointer keeps the streamer alive until the handler has run.
void MediaStreamer::post_video(const EncodedFrame& encoded, std::uint32_t sequence) {
  protocol::VideoFrameHeader header;
  header.key_frame = encoded.key_frame;
  header.sequence = sequence;
  auto message = protocol::build_video_frame(header, encoded.annex_b);
  asio::post(executor_, [self = shared_from_this(), message = std::move(message),
                         key = encoded.key_frame]() mutable {
    self->deliver_video(std::move(message), key);
  });
}

void MediaStreamer::deliver_video(std::vector<std::uint8_t> message, bool key_frame) {
  auto output = output_.lock();
  if (!output || stopping_) return;
  // Dropped on purpose (a test's loss): never sealed, so the envelope counter does not move.
  for (unsigned left = video_to_drop_.load(); left > 0;) {
    // A failed exchange reloads `left`, so additions from other threads are kept and the count
    // can't go below zero.
    if (video_to_drop_.compare_exchange_weak(left, left - 1)) return;
  }
  const std::size_t backlog = output->queued_bytes();
  // Key frames get four times the allowance, since they are what restarts the picture: with 600
  // KiB queued a key frame still goes out and others are dropped, while with 3 MiB queued both are
  // dropped.
  if ((!key_frame && backlog > kVideoBacklogBytes) || backlog > 4 * kVideoBacklogBytes) {
    ++frames_dropped_;
    force_key_frame_ = true;  // the frames after a gap need a fresh start
    return;
  }
  // The send time, for measuring the delay to the screen: bytes 1..8, which the viewer skips.
  const std::uint64_t sent_at = realtime_microseconds();
  // Lowest byte first: a time of 0x0102 puts 0x02 in byte 1 and 0x01 in byte 2. It is written just
  // before sealing so that it includes the wait for the executor, and it needs a message of at
  // least nine bytes.
  for (int i = 0; i < 8; ++i) message[1 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sent_at >> (8 * i));
  if (output->send_sealed(message)) ++frames_sent_;
}

}  // namespace kelvane_demo::agent::media
