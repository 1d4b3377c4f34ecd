#pragma once

#include "picture/picture_host.h"

#include <memory>
#include <string>

namespace kelvane_viewer_lib::picture {

// The picture path without a window (the headless and development bridges, asked for with
// KV_PICTURE=native): the backend decodes the video and keeps its figures, and nothing is drawn.
// It lets a browser drive the page's native mode against the real decoder.
class WindowlessHost final : public PictureHost {
 public:
  WindowlessHost();
  void set_area(const PictureArea& area) override;
  NativePicture& picture() override;

 private:
  std::unique_ptr<NativePicture> picture_;
};

// Reads KV_PICTURE for a process without a window: "native" installs a WindowlessHost (kept for
// the process's life), anything else leaves the page path. Logs the choice.
void choose_windowless_path();

}  // namespace kelvane_viewer_lib::picture
