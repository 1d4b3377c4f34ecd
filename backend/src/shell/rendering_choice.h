#pragma once

#include <optional>
#include <string>

namespace kelvane_viewer_lib::shell {

// What the machine offers for drawing the web view.
struct RenderingFacts {
  // KV_HARDWARE_ACCELERATION: "on" or "off" decides; anything else is ignored.
  std::optional<std::string> override_setting;
  // LIBGL_ALWAYS_SOFTWARE set to anything but "0" or empty: Mesa renders on the processor.
  bool software_gl_forced = false;
  // A GPU render node (/dev/dri/renderD*) exists.
  bool gpu_render_node = false;
};

struct RenderingChoice {
  // False: the web view draws without GL (WebKit's "never" acceleration policy).
  bool accelerated = true;
  // For the log: why.
  std::string reason;
};

// Without a GPU, GL is Mesa's software rasteriser, and WebKit's accelerated compositing and
// canvas then cost far more processor time than its own drawing without GL (the session screen
// at 1280x720@30: 1.4 cores against 0.4). With a GPU, WebKit's default stays.
RenderingChoice choose_rendering(const RenderingFacts& facts);

// Reads the facts from the environment and /dev/dri.
RenderingFacts read_rendering_facts();

}  // namespace kelvane_viewer_lib::shell
