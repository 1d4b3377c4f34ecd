#pragma once

#include "picture/native_picture.h"

#include <cstdint>
#include <string>

namespace kelvane_viewer_lib::picture {

// A rectangle in the page's CSS pixels, from the web view's top-left corner.
struct CssRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const CssRect&) const = default;
};

// Where the page wants the picture: the whole picture is scaled into `box` (the page's picture
// box for its scaling mode), and only what lies inside `clip` (the page's drawing area) is shown.
struct PictureArea {
  bool shown = false;  // false: nothing is drawn (no session screen, or the picture is held back)
  CssRect box;
  CssRect clip;
  double device_scale = 1;
  bool dimmed = false;  // the connection is lost: the last picture is drawn at 40 % over black
  bool operator==(const PictureArea&) const = default;
};

// The window's side of the native picture path. Installed once by the window before any command
// runs; without a window there is none and the page draws the picture.
class PictureHost {
 public:
  virtual ~PictureHost() = default;
  // May be called from any thread; the window applies it on its own thread.
  virtual void set_area(const PictureArea& area) = 0;
  virtual NativePicture& picture() = 0;
  // Pictures the window has painted since the process started (0 without a window).
  virtual std::uint64_t painted() const = 0;
};

// The window's choice of path and why ("KV_PICTURE=page", "no window", ...), as its log names it.
struct PicturePath {
  bool native = false;
  std::string reason;
};

// The window installs its host (native) or only its reason (page) before any command runs.
void install_picture_host(PictureHost* host, PicturePath path);
PictureHost* picture_host();
PicturePath picture_path();

}  // namespace kelvane_viewer_lib::picture
