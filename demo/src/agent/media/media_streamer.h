#pragma once

#include "agent/behaviour.h"
#include "agent/media/h264_encoder.h"
#include "agent/media/input_state.h"
#include "settings.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <vector>

namespace kelvane_demo::agent::media {

// The media agent's side of one session once it is keyed: H.264 video of the synthetic desktop
// (encoded on a thread of its own), a chime as float PCM, the cursor's shape and moves, this
// machine's statistics every two seconds, and answers to clipboard and stream-mode messages.
// Everything but the encoding runs on the session's network thread.
class MediaStreamer : public std::enable_shared_from_this<MediaStreamer> {
 public:
  MediaStreamer(std::weak_ptr<SessionOutput> output, boost::asio::any_io_executor executor,
                VideoFormat format);
  ~MediaStreamer();

  void start();
  void on_message(std::span<const std::uint8_t> plaintext);
  // Stops the timers and joins the encoding thread; safe to call more than once.
  void stop();
  // The encoding thread switches to this size before its next frame.
  void change_video_size(unsigned width, unsigned height);
  // While still, no pictures are encoded and the idle cursor stops circling.
  void set_still(bool still) { still_ = still; }
  // While silent, no sound messages are sent (a machine that plays nothing).
  void set_silent(bool silent) { silent_ = silent; }
  // The next picture is a key frame; requests before it is encoded make one key frame.
  void request_key_frame() { force_key_frame_ = true; }
  // Frames between periodic key frames from the next picture on (see VideoFormat::key_interval).
  void set_key_interval(std::optional<unsigned> frames);
  // The next `count` pictures are dropped before they are sealed; their frame numbers are used.
  void drop_video(unsigned count) { video_to_drop_ += count; }
  // The last sound messages sent, as [number from 1, wall-clock microseconds when sent], oldest
  // first: a viewer's benchmark matches them with when it played each one. Any thread.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> audio_sent() const;

 private:
  std::optional<unsigned> key_interval() const;
  void encode_loop();
  void file_loop();
  void post_video(const EncodedFrame& encoded, std::uint32_t sequence);
  void deliver_video(std::vector<std::uint8_t> message, bool key_frame);
  void update_cursor(bool force_shape);
  boost::asio::awaitable<void> audio_loop(std::shared_ptr<MediaStreamer> self);
  boost::asio::awaitable<void> cursor_loop(std::shared_ptr<MediaStreamer> self);
  boost::asio::awaitable<void> stats_loop(std::shared_ptr<MediaStreamer> self);
  bool send(const std::vector<std::uint8_t>& plaintext);
  // Copies the session's code and protocol version for the encoding thread (network thread).
  void refresh_channel();

  std::weak_ptr<SessionOutput> output_;
  boost::asio::any_io_executor executor_;
  VideoFormat format_;
  InputState input_;
  std::chrono::steady_clock::time_point started_;

  std::atomic<bool> stopping_{false};
  std::atomic<bool> force_key_frame_{true};
  std::atomic<bool> quality_mode_{false};
  std::atomic<bool> mode_changed_{false};
  // The picture's size now, width << 32 | height: set by change_video_size, read by every thread.
  std::atomic<std::uint64_t> video_size_;
  std::atomic<bool> size_changed_{false};
  std::atomic<bool> still_{false};
  std::atomic<bool> silent_{false};
  // VideoFormat::key_interval as set now; kDefaultKeyInterval for nothing.
  static constexpr std::int64_t kDefaultKeyInterval = -1;
  std::atomic<std::int64_t> key_interval_{kDefaultKeyInterval};
  std::atomic<unsigned> video_to_drop_{0};
  std::thread encoder_thread_;
  bool started_streaming_ = false;

  boost::asio::steady_timer audio_timer_;
  mutable std::mutex audio_sent_mutex_;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> audio_sent_;  // the last kAudioSentKept
  std::uint64_t audio_count_ = 0;
  boost::asio::steady_timer cursor_timer_;
  boost::asio::steady_timer stats_timer_;

  // Cursor as last sent (network thread).
  bool cursor_sent_ = false;
  bool cursor_crosshair_ = false;
  int cursor_x_ = 0;
  int cursor_y_ = 0;

  struct Channel {
    std::string verification_code;
    int protocol_version = 0;
  };
  mutable std::mutex channel_mutex_;  // the encoding thread reads `channel_`
  Channel channel_;

  std::uint64_t frames_sent_ = 0;
  std::uint64_t frames_dropped_ = 0;
};

// The SessionBehaviour of the media agent, owning its streamer.
std::unique_ptr<SessionBehaviour> make_media_behaviour(std::weak_ptr<SessionOutput> output,
                                                       VideoFormat format);

}  // namespace kelvane_demo::agent::media
