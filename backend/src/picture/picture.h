#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace kelvane_viewer_lib::picture {

// Allocates like std::allocator but leaves new bytes as they are: the conversion writes every
// byte of a picture, and zero-filling 4-8 MB first cost as much as decoding it.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

using PixelStorage = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// One decoded picture in the window's pixel format: 32 bits a pixel, the bytes B, G, R, x in
// memory (cairo's RGB24 on a little-endian machine), rows `stride` bytes apart. The pixels are
// already at the size the window shows them (`width` x `height` device pixels); the stream's own
// picture size is `source_width` x `source_height`, which positions (the cursor's) refer to.
struct Picture {
  int width = 0;
  int height = 0;
  int stride = 0;
  PixelStorage pixels;
  int source_width = 0;
  int source_height = 0;
  // The video message's header bytes 1..8 as they came (an agent may keep its send time there).
  std::uint64_t agent_timestamp = 0;
  std::chrono::steady_clock::time_point decoded_at{};
  // This picture's place in the count of decoded pictures (1 for the first).
  std::uint64_t number = 0;
};

}  // namespace kelvane_viewer_lib::picture
