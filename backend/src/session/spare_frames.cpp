#include "session/spare_frames.h"

#include <mutex>

namespace kelvane_viewer_lib::session::spare_frames {

namespace {

// Enough for the messages between the reader and the page: a few in the queue's turnover.
constexpr std::size_t kMaxKept = 4;

struct Kept {
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> buffers;
};

Kept& kept() {
  static Kept instance;
  return instance;
}

}  // namespace

std::vector<std::uint8_t> take() {
  auto& k = kept();
  std::lock_guard lock(k.mutex);
  if (k.buffers.empty()) return {};
  auto buffer = std::move(k.buffers.back());
  k.buffers.pop_back();
  return buffer;
}

void give(std::vector<std::uint8_t> used) {
  if (used.capacity() == 0) return;
  auto& k = kept();
  std::lock_guard lock(k.mutex);
  if (k.buffers.size() < kMaxKept) k.buffers.push_back(std::move(used));
}

void release() {
  std::vector<std::vector<std::uint8_t>> dropped;
  auto& k = kept();
  std::lock_guard lock(k.mutex);
  dropped.swap(k.buffers);
}

}  // namespace kelvane_viewer_lib::session::spare_frames
