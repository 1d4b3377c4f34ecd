#include "picture/stream_rules.h"

namespace kelvane_viewer_lib::picture {

using protocol::KeyFrameReason;

void StreamRules::begin_stream(Ask ask) {
  ask_ = std::move(ask);
  chain_.reset();
  skipping_ = true;
  reason_ = KeyFrameReason::stream_start;
  // What the old stream waited for will never come; its wait ended unfinished.
  waiting_since_.reset();
  asked_at_.reset();
  key_frame_passed_ = false;
}

StreamRules::Verdict StreamRules::video(std::span<const std::uint8_t> access_unit, bool key_frame,
                                        Clock::time_point now) {
  const ReferenceChain::Verdict chain = chain_.check(access_unit);
  if (key_frame) {
    skipping_ = false;
    key_frame_passed_ = true;
    return {};
  }
  // A break found while already skipping follows from what began the skipping.
  if (chain == ReferenceChain::Verdict::broken && !skipping_) {
    ++counts_.broken_chain;
    await_key(chain_.broken_by_size() ? KeyFrameReason::size_changed : KeyFrameReason::reference_gap, now);
  }
  if (!skipping_) return {};
  ++counts_.skipped;
  await_key(reason_, now);
  return {.pass = false, .reason = reason_};
}

void StreamRules::lost(KeyFrameReason reason, std::size_t messages, Clock::time_point now) {
  counts_.skipped += messages;
  await_key(reason, now);
}

void StreamRules::decoder_failed(Clock::time_point now) {
  ++counts_.decoder_failures;
  chain_.reset();
  await_key(KeyFrameReason::decoder_failed, now);
}

bool StreamRules::behind(std::size_t waiting, Clock::duration oldest_wait) const {
  return waiting >= kBehindLength &&
         oldest_wait >= (key_frames_on_request_ ? kBehindWaitAnswered : kBehindWaitUnanswered);
}

void StreamRules::fell_behind(std::size_t dropped, bool key_frame_kept, Clock::time_point now) {
  ++counts_.behind;
  counts_.skipped += dropped;
  if (!key_frame_kept) await_key(KeyFrameReason::queue_dropped_video, now);
}

void StreamRules::picture_out(Clock::time_point now) {
  if (!waiting_since_ || !key_frame_passed_) return;
  durations_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - *waiting_since_));
  if (durations_.size() > kKeptWaitDurations) durations_.pop_front();
  waiting_since_.reset();
}

StreamRulesState StreamRules::state(Clock::time_point now) const {
  StreamRulesState state = counts_;
  state.waiting_for_key_frame = waiting_since_.has_value();
  if (waiting_since_) state.waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - *waiting_since_);
  state.wait_durations.assign(durations_.begin(), durations_.end());
  return state;
}

// Drops deltas until the next key frame. A wait begins with this reason unless one is under way;
// it asks when it begins and again once a second has passed since its last ask.
void StreamRules::await_key(KeyFrameReason reason, Clock::time_point now) {
  skipping_ = true;
  key_frame_passed_ = false;
  if (!waiting_since_) {
    reason_ = reason;
    waiting_since_ = now;
    ++counts_.waits;
  } else if (asked_at_ && now - *asked_at_ < kAskAgainAfter) {
    return;
  }
  asked_at_ = now;
  if (ask_) ask_(reason_);
}

}  // namespace kelvane_viewer_lib::picture
