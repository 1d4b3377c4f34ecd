#pragma once

// Where and how large the window was when it was last closed, and whether that can be shown again
// on the monitors there are now. No GTK here: the window code reads and writes the key file.

#include <optional>
#include <vector>

namespace kelvane_viewer_lib::shell {

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct WindowPlacement {
  int width = 0;   // the window's content size, as given to the window at start
  int height = 0;
  std::optional<ScreenRect> frame;  // its position and outer size, where the desktop tells it
  bool maximized = false;
};

// Sizes outside this range are not restored (a damaged file, or a size from another desktop).
inline constexpr int kSmallestRestoredSize = 200;
inline constexpr int kLargestRestoredSize = 16384;

bool restorable_size(int width, int height);

// A position is restored only when the window's title bar could be grabbed there: a strip at its
// top, 32 px high and at least 100 px (or the whole width when narrower) wide, lies on one monitor.
bool reachable_on(const ScreenRect& frame, const std::vector<ScreenRect>& monitors);

}  // namespace kelvane_viewer_lib::shell
