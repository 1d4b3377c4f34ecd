/*
 * Runs StreamRules over video messages, with one mutex guarding both the rules and the current
 * stream number. begin_stream sets that number; calls carrying a different one change nothing, so
 * late calls for an old stream cannot disturb the new one. The two decoder calls carry no number
 * and act on whichever stream is current.
 */
#include "picture/page_path_rules.h"

#include "log/log.h"
#include "protocol/media_messages.h"

namespace kelvane_viewer_lib::picture {
namespace {

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::picture");
  return instance;
}

}  // namespace

void PagePathRules::begin_stream(std::uint64_t stream, StreamRules::Ask ask) {
  std::lock_guard lock(mutex_);
  stream_ = stream;
  rules_.set_key_frames_on_request(false);
  rules_.begin_stream(std::move(ask));
}

void PagePathRules::set_key_frames_on_request(std::uint64_t stream, bool answered) {
  std::lock_guard lock(mutex_);
  if (stream == stream_) rules_.set_key_frames_on_request(answered);
}

bool PagePathRules::video(std::uint64_t stream, std::span<const std::uint8_t> message, Clock::time_point now) {
  const auto video = protocol::parse_video_frame(message);
  if (!video) {
    logger().warn("Picture: a video message of {} bytes is too short to hold a picture; skipped", message.size());
    return false;
  }
  std::lock_guard lock(mutex_);
  if (stream != stream_) return false;
  return rules_.video(video->data, video->header.key_frame, now).pass;
}

void PagePathRules::queue_full(std::uint64_t stream, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (stream == stream_) rules_.lost(protocol::KeyFrameReason::queue_dropped_video, 1, now);
}

void PagePathRules::key_frame_queued(std::uint64_t stream, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Queuing stands in for decoding here: the rules hear of a picture without waiting for the
  // decoder's result.
  if (stream == stream_) rules_.picture_out(now);
}

void PagePathRules::decoder_failed(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  rules_.decoder_failed(now);
}

bool PagePathRules::decoder_backlog(std::size_t waiting, Clock::duration oldest_wait, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!rules_.behind(waiting, oldest_wait)) return false;
  // The whole backlog is reported as dropped, with no key frame kept: 12 waiting messages count as
  // 12.
  rules_.fell_behind(waiting, false, now);
  return true;
}

StreamRulesState PagePathRules::state(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  return rules_.state(now);
}

PagePathRules& page_path_rules() {
  // Built on the first call, which the language makes thread-safe, then shared by the whole
  // process.
  static PagePathRules instance;
  return instance;
}

}  // namespace kelvane_viewer_lib::picture
