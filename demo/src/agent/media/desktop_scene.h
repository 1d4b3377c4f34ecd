#pragma once

#include "agent/media/h264_encoder.h"
#include "agent/media/input_state.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace kelvane_demo::agent::media {

struct SceneInfo {
  std::uint64_t frame_number = 0;
  unsigned fps = 0;
  double seconds = 0;  // since the session's stream started
  std::chrono::system_clock::time_point now;
  std::string verification_code;  // empty before keying
  int protocol_version = 0;
};

// The synthetic desktop: a fixed background, a task bar with the clock and frame number, a
// moving bar, and a panel that shows every input the agent received (pointer, buttons, wheel,
// held keys, typed text, mode, clipboard), plus the pointer and the latest clicks in the picture.
class DesktopScene {
 public:
  DesktopScene(int width, int height);
  void paint(I420Frame& frame, const InputSnapshot& input, const SceneInfo& info) const;

 private:
  I420Frame background_;
  int scale_;  // text magnification: 2 at 720 lines, 3 at 1080
};

}  // namespace kelvane_demo::agent::media
