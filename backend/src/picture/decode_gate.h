#pragma once

#include "picture/reference_chain.h"
#include "protocol/key_frame_request.h"

namespace kelvane_viewer_lib::picture {

// Decides for each video message whether it goes to the decoder. Deltas need their predecessors,
// so once one is lost (a broken reference chain, a failed decoder, a dropped backlog, a stream
// that began with a delta) every delta is dropped until the next key frame. A wait keeps the
// reason of its first dropped delta: later causes (a gap that the first loss made) are its effects.
class DecodeGate {
 public:
  struct Decision {
    bool decode = true;
    protocol::KeyFrameReason reason = protocol::KeyFrameReason::unspecified;  // when skipped
  };

  // Drops deltas from now on until the next key frame.
  void await_key(protocol::KeyFrameReason reason);
  Decision decide(bool key_frame, ReferenceChain::Verdict verdict, bool broken_by_size);
  bool skipping() const { return skipping_; }

 private:
  bool skipping_ = true;  // a decoder starts with no references
  bool reason_given_ = false;  // a delta was dropped for reason_ since skipping began
  protocol::KeyFrameReason reason_ = protocol::KeyFrameReason::stream_start;
};

}  // namespace kelvane_viewer_lib::picture
