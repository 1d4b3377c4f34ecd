#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace kelvane_viewer_lib::picture {

// One decoded picture in the window's pixel format: 32 bits a pixel, the bytes B, G, R, x in
// memory (cairo's RGB24 on a little-endian machine), rows `stride` bytes apart.
struct Picture {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<std::uint8_t> pixels;
  // The video message's header bytes 1..8 as they came (an agent may keep its send time there).
  std::uint64_t agent_timestamp = 0;
  std::chrono::steady_clock::time_point decoded_at{};
  // This picture's place in the count of decoded pictures (1 for the first).
  std::uint64_t number = 0;
};

}  // namespace kelvane_viewer_lib::picture
