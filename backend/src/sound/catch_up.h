#pragma once

#include <chrono>

namespace kelvane_viewer_lib::sound {

// How far ahead of the speaker the sound may run. The agent sends 20 ms messages in real time, so
// in steady play the server holds one or two of them; a burst after a stall, or an agent whose
// clock runs fast, would add delay for the rest of the session.
inline constexpr std::chrono::microseconds kMostQueued = std::chrono::milliseconds(150);
// Once over it, incoming messages are dropped until the server holds no more than this.
inline constexpr std::chrono::microseconds kTargetLead = std::chrono::milliseconds(60);

// Decides, message by message, whether the sound runs too far ahead.
class CatchUp {
 public:
  // Whether a message of `duration` is dropped while the server holds `queued` of ours. Below the
  // target lead everything plays, also a single message longer than the limit.
  bool drop(std::chrono::microseconds queued, std::chrono::microseconds duration) {
    if (queued <= kTargetLead) {
      catching_up_ = false;
    } else if (queued + duration > kMostQueued) {
      catching_up_ = true;
    }
    return catching_up_;
  }
  void reset() { catching_up_ = false; }

 private:
  bool catching_up_ = false;
};

}  // namespace kelvane_viewer_lib::sound
