/*
 * Two stateless checks, one for a remembered window size and one for its position; neither calls
 * the other, so a caller must ask both.
 */
#include "shell/window_placement.h"

#include <algorithm>

namespace kelvane_viewer_lib::shell {

bool restorable_size(int width, int height) {
  return width >= kSmallestRestoredSize && height >= kSmallestRestoredSize && width <= kLargestRestoredSize &&
         height <= kLargestRestoredSize;
}

bool reachable_on(const ScreenRect& frame, const std::vector<ScreenRect>& monitors) {
  constexpr int kStripHeight = 32;
  const int needed_width = std::min(100, frame.width);
  return std::any_of(monitors.begin(), monitors.end(), [&](const ScreenRect& monitor) {
    // Edges are computed as long because x + width from a damaged file could overflow an int.
    const long left = std::max<long>(frame.x, monitor.x);
    const long right = std::min<long>(static_cast<long>(frame.x) + frame.width, static_cast<long>(monitor.x) + monitor.width);
    const long top = std::max<long>(frame.y, monitor.y);
    const long bottom =
        std::min<long>(static_cast<long>(frame.y) + kStripHeight, static_cast<long>(monitor.y) + monitor.height);
    // A frame at x 1850 on a monitor 1920 wide shows 70 px, under the 100 needed, so it fails
    // there.
    return right - left >= needed_width && bottom - top >= kStripHeight;
  });
}

}  // namespace kelvane_viewer_lib::shell
