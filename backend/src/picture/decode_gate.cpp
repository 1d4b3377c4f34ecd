/*
 * Tracks the wait for a key frame in two flags: one says that deltas are being dropped, the other
 * that a drop has already reported its reason; a key frame clears both.
 */
#include "picture/decode_gate.h"

namespace kelvane_viewer_lib::picture {

using protocol::KeyFrameReason;

void DecodeGate::await_key(KeyFrameReason reason) {
  // Until a first delta is dropped, a later cause still replaces the reason.
  if (!reason_given_) reason_ = reason;
  skipping_ = true;
}

DecodeGate::Decision DecodeGate::decide(bool key_frame, ReferenceChain::Verdict verdict,
                                        bool broken_by_size) {
  if (key_frame) {
    skipping_ = false;
    reason_given_ = false;
    return {};
  }
  // A break found while already skipping follows from what began the skipping.
  if (verdict == ReferenceChain::Verdict::broken && !skipping_) {
    await_key(broken_by_size ? KeyFrameReason::size_changed : KeyFrameReason::reference_gap);
  }
  if (skipping_) {
    reason_given_ = true;
    return {.decode = false, .reason = reason_};
  }
  return {};
}

}  // namespace kelvane_viewer_lib::picture
