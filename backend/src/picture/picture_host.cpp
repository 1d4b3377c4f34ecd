#include "picture/picture_host.h"

#include <mutex>

namespace kelvane_viewer_lib::picture {
namespace {

// Written once by the window before commands run, read by command threads afterwards. A lock
// rather than an atomic because the reason is a string; reads are rare (a command, not a picture).
struct InstalledPath {
  std::mutex mutex;
  PictureHost* host = nullptr;
  PicturePath path{false, "no window"};
};

InstalledPath& installed() {
  static InstalledPath instance;
  return instance;
}

}  // namespace

void install_picture_host(PictureHost* host, PicturePath path) {
  auto& state = installed();
  const std::lock_guard lock(state.mutex);
  state.host = host;
  state.path = std::move(path);
}

PictureHost* picture_host() {
  auto& state = installed();
  const std::lock_guard lock(state.mutex);
  return state.host;
}

PicturePath picture_path() {
  auto& state = installed();
  const std::lock_guard lock(state.mutex);
  return state.path;
}

}  // namespace kelvane_viewer_lib::picture
