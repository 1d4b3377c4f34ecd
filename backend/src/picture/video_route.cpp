#include "picture/video_route.h"

#include <atomic>
#include <mutex>

namespace kelvane_viewer_lib::picture {
namespace {

std::atomic<std::uint64_t> window_video{0};

// Commands run on the pool, never on the window's thread, so a lock is fine here.
std::mutex last_area_lock;
PictureArea last_area_set;

}  // namespace

VideoRoute video_route() {
  PictureHost* host = picture_host();
  if (!host) return {};
  return {&host->picture(), host->cursor()};
}

void count_window_video(std::size_t bytes) { window_video.fetch_add(bytes, std::memory_order_relaxed); }

std::uint64_t window_video_bytes() { return window_video.load(std::memory_order_relaxed); }

void show_in_area(PictureHost& host, const PictureArea& area) {
  {
    std::lock_guard lock(last_area_lock);
    last_area_set = area;
  }
  host.set_area(area);
}

PictureArea last_area() {
  std::lock_guard lock(last_area_lock);
  return last_area_set;
}

}  // namespace kelvane_viewer_lib::picture
