#pragma once

#include "picture/reference_chain.h"
#include "protocol/key_frame_request.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kelvane_viewer_lib::picture {

// What a picture path's rules did since the process started, and the wait under way.
struct StreamRulesState {
  bool waiting_for_key_frame = false;
  std::chrono::milliseconds waited{0};  // 0 when not waiting
  std::uint64_t waits = 0;              // waits for a key frame begun
  std::uint64_t skipped = 0;            // video messages dropped: waiting for a key frame, lost, behind
  std::uint64_t broken_chain = 0;       // deltas whose references were missing (gap, size change)
  std::uint64_t behind = 0;             // times the decoder had fallen behind
  std::uint64_t decoder_failures = 0;
  std::vector<std::chrono::milliseconds> wait_durations;  // the last ended waits, oldest first
};

// The picture's rules for lost video, for one picture path (the window's decoder, or the page's
// get_frame queue). Deltas need their predecessors, so once one is lost (a gap in the reference
// chain, parameter sets of a new size without a key frame, a stream that began with a delta, a
// full queue, a decoder that failed or fell behind) every delta is dropped until the next key
// frame, and the remote screen stands still meanwhile. A wait asks the agent for a key frame
// when it begins and again every second while it lasts (the answer may have been lost too);
// agents that take no requests answer nothing and the wait lasts until their next periodic key
// frame. A wait keeps the reason of its first loss: later ones (the gap the first loss made)
// are its effects.
//
// Pure: every call carries its own time; not thread-safe (its owner serialises the calls).
class StreamRules {
 public:
  using Clock = std::chrono::steady_clock;
  using Ask = std::function<void(protocol::KeyFrameReason)>;

  // A decoder is behind when this many messages wait for it (about 200 ms at 30 fps; live
  // decoding keeps 0..2) and the oldest has waited long. A long queue alone is a burst the
  // decoder works through in a moment.
  static constexpr std::size_t kBehindLength = 6;
  // How long, when the agent answers key-frame requests: a skip then costs a round trip.
  static constexpr std::chrono::milliseconds kBehindWaitAnswered{500};
  // How long otherwise (protocol version 1, or not known yet): a skip then lasts until the
  // agent's next periodic key frame, many seconds away, so a late picture is the smaller harm.
  static constexpr std::chrono::milliseconds kBehindWaitUnanswered{2000};
  static constexpr std::chrono::seconds kAskAgainAfter{1};
  static constexpr std::size_t kKeptWaitDurations = 100;

  struct Verdict {
    bool pass = true;
    protocol::KeyFrameReason reason = protocol::KeyFrameReason::unspecified;  // why it was skipped
  };

  // A new stream: nothing of the old one is a reference, and deltas are dropped until its first
  // key frame. Its asks go to `ask`. Counters and the agent's answering of requests stay.
  void begin_stream(Ask ask);
  // Whether the agent answers key-frame requests (protocol version 2).
  void set_key_frames_on_request(bool answered) { key_frames_on_request_ = answered; }

  // One video message's access unit (Annex B) and its key-frame bit: whether it goes on.
  Verdict video(std::span<const std::uint8_t> access_unit, bool key_frame, Clock::time_point now);
  // `messages` video messages that passed, or were to pass, never reached the decoder.
  void lost(protocol::KeyFrameReason reason, std::size_t messages, Clock::time_point now);
  // The decoder failed: what it holds cannot be trusted.
  void decoder_failed(Clock::time_point now);

  // Whether a decoder with `waiting` messages, the oldest waiting `oldest_wait`, is behind.
  bool behind(std::size_t waiting, Clock::duration oldest_wait) const;
  // It was, and `dropped` messages were dropped: the picture goes on from a key frame kept
  // waiting, or else deltas are dropped until the next one.
  void fell_behind(std::size_t dropped, bool key_frame_kept, Clock::time_point now);

  // A picture from a key frame on reached its viewer (out of the window's decoder, or the key
  // frame into the page's queue): a wait a key frame passed since is over.
  void picture_out(Clock::time_point now);

  StreamRulesState state(Clock::time_point now) const;

 private:
  void await_key(protocol::KeyFrameReason reason, Clock::time_point now);

  ReferenceChain chain_;
  Ask ask_;
  bool key_frames_on_request_ = false;
  // Deltas are dropped; a decoder starts with no references.
  bool skipping_ = true;
  protocol::KeyFrameReason reason_ = protocol::KeyFrameReason::stream_start;
  std::optional<Clock::time_point> waiting_since_;
  std::optional<Clock::time_point> asked_at_;
  bool key_frame_passed_ = false;  // since the wait began
  StreamRulesState counts_;
  std::deque<std::chrono::milliseconds> durations_;
};

}  // namespace kelvane_viewer_lib::picture
