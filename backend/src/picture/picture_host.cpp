#include "picture/picture_host.h"

#include <atomic>
#include <cmath>
#include <mutex>

namespace kelvane_viewer_lib::picture {
namespace {

// Written once by the window before commands run, read afterwards. The host is read by the stream
// reader for every video and cursor message, so it is an atomic; the path's reason is a string,
// read only by a command, so it keeps a lock.
struct InstalledPath {
  std::mutex mutex;
  std::atomic<PictureHost*> host{nullptr};
  PicturePath path{false, "no window"};
};

InstalledPath& installed() {
  static InstalledPath instance;
  return instance;
}

}  // namespace

OutputSize output_size_of(const PictureArea& area) {
  const auto device = [&](double css) {
    const double pixels = std::round(css * area.device_scale);
    return pixels >= 1 && pixels < 1 << 20 ? static_cast<int>(pixels) : 0;
  };
  return {device(area.box.width), device(area.box.height)};
}

void install_picture_host(PictureHost* host, PicturePath path) {
  auto& state = installed();
  const std::lock_guard lock(state.mutex);
  state.host.store(host, std::memory_order_release);
  state.path = std::move(path);
}

PictureHost* picture_host() { return installed().host.load(std::memory_order_acquire); }

PicturePath picture_path() {
  auto& state = installed();
  const std::lock_guard lock(state.mutex);
  return state.path;
}

}  // namespace kelvane_viewer_lib::picture
