#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::bench {

// The demo server's media agent streaming real H.264 through the server's relay into the
// headless viewer, whose get_frame answers are fetched one call at a time, as the page's fetch
// loop does. Everything on loopback, on this machine.
struct EndToEndRow {
  unsigned width = 0, height = 0, fps = 0;
  double seconds = 0;            // length of the measured window
  double messages_per_s = 0;     // get_frame answers of every type
  double video_per_s = 0;        // of which video
  std::size_t video_missing = 0;  // gaps in the agent's frame numbers within the window
  std::size_t agent_dropped = 0;  // frames the agent itself dropped (its own count, whole stream)
  double latency_p50_ms = 0;     // agent's send stamp -> get_frame answer read from the viewer
  double latency_p99_ms = 0;
  double latency_max_ms = 0;
  double delta_p99_ms = 0;  // the same without key frames (the larger messages, one every 2 s)
  // The floor: the same stream received by a bare client (WebSocket + cipher, nothing else) in
  // the bench process, just before, from the same server.
  double floor_p50_ms = 0;
  double floor_p99_ms = 0;
  double viewer_cpu_percent = 0;  // of one core, the viewer process alone
  double viewer_rss_mib = 0;      // at the end of the window
  double viewer_peak_rss_mib = 0;
};

struct IdleRow {
  double seconds = 0;
  double viewer_cpu_percent = 0;  // keyed session open, one get_frame waiting, nothing sent
  double viewer_rss_mib = 0;
};

struct EndToEndSettings {
  struct Picture {
    unsigned width, height, fps;
  };
  std::vector<Picture> pictures{{1280, 720, 30}, {1280, 720, 60}, {1920, 1080, 30}, {1920, 1080, 60}};
  double warm_up_seconds = 1.5;  // start-up, first key frame, encoder settling
  double measure_seconds = 6;
  double idle_settle_seconds = 0.5;  // after the waiting get_frame is sent
  double idle_seconds = 5;
};

struct EndToEndResult {
  std::vector<EndToEndRow> rows;
  IdleRow idle;
  std::string skipped;  // why nothing ran (binaries not built), else empty
};

EndToEndResult run_end_to_end(const EndToEndSettings& settings);

}  // namespace kelvane_viewer_lib::bench
