#pragma once

#include "picture/h264_decoder.h"
#include "picture/native_picture.h"
#include "picture/remote_cursor.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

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
// box for its scaling mode), and only what lies inside `clip` (the page's drawing area) and
// outside every `floating` rectangle (the page's toolbar, panels and notices over the picture,
// which show the page's own pixels) is shown.
struct PictureArea {
  bool shown = false;  // false: nothing is drawn (no session screen, or the picture is held back)
  CssRect box;
  CssRect clip;
  double device_scale = 1;
  bool dimmed = false;  // the connection is lost: the last picture is drawn at 40 % over black
  std::vector<CssRect> floating;
  bool operator==(const PictureArea&) const = default;
};

// The box's size in device pixels: the size the picture is converted to, so that it is painted
// as a plain copy.
OutputSize output_size_of(const PictureArea& area);

// One picture the window painted, for benchmarks (agent stamp to painted).
struct PaintedPicture {
  std::uint64_t number = 0;           // the picture's place in the count of decoded pictures
  std::uint64_t agent_timestamp = 0;  // as the video message carried it
  std::chrono::system_clock::time_point painted_wall{};
  std::chrono::steady_clock::time_point painted_steady{};
};

// What the window painted since the process started: each new picture counts once, however
// often it is drawn again; `recent` holds the last ones painted, oldest first.
struct PaintedFigures {
  std::uint64_t painted = 0;
  std::vector<PaintedPicture> recent;
  // The pixels of the picture on the screen now, as converted for the window (0 before the first).
  int shown_width = 0;
  int shown_height = 0;
};

// The window's side of the native picture path. Installed once by the window before any command
// runs; without a window there is none and the page draws the picture.
class PictureHost {
 public:
  virtual ~PictureHost() = default;
  // May be called from any thread; the window applies it on its own thread.
  virtual void set_area(const PictureArea& area) = 0;
  virtual NativePicture& picture() = 0;
  // The remote cursor, when the window draws it over the picture itself (the page then gets no
  // cursor messages); none when the page draws it.
  virtual RemoteCursor* cursor() { return nullptr; }
  // May be called from any thread. A host that draws nothing (headless) paints nothing.
  virtual PaintedFigures painted_figures() const { return {}; }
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
