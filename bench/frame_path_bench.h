#pragma once

#include <cstddef>
#include <vector>

namespace kelvane_viewer_lib::bench {

// Microseconds per envelope, each the median over the rounds; floors and the real pieces are
// measured alternately in every round so that drift on a shared machine hits both alike.
struct FramePathRow {
  std::size_t envelope_size = 0;
  std::size_t frames_per_run = 0;
  // The whole path: reader side and page side running at the same time.
  double floor_us = 0;      // EVP AES-256-GCM open + EVP_EncodeBlock, one thread, reused buffers
  double path_us = 0;       // wall time per frame through SessionState and get_frame
  double floor_cpu_us = 0;  // process CPU time per frame
  double path_cpu_us = 0;
  // The two pieces on their own, one thread; process CPU time (steadier than the wall clock on a
  // shared machine, and the same thing when one thread runs).
  double open_floor_us = 0;  // EVP open into a reused buffer
  double open_path_us = 0;   // SessionState::decrypt_frame (lock, the key's context, reused storage)
  double base64_floor_us = 0;  // EVP_EncodeBlock into a reused buffer
  double base64_path_us = 0;   // commands::encode_base64 (a new string each time)
};

struct FramePathSettings {
  std::vector<std::size_t> envelope_sizes{128, 4096, 64 * 1024, 256 * 1024, 1024 * 1024};
  std::size_t bytes_per_run = 16 * 1024 * 1024;  // each timed run moves about this much
  std::size_t min_frames = 48;
  std::size_t max_frames = 20000;
  std::size_t rounds = 7;
};

std::vector<FramePathRow> run_frame_path(const FramePathSettings& settings);

}  // namespace kelvane_viewer_lib::bench
