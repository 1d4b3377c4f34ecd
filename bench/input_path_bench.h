#pragma once

#include <cstddef>

namespace kelvane_viewer_lib::bench {

// Microseconds per send, over every send of every round; the bare Beast write and send_input
// take turns round by round on two connections to the same loopback server.
struct InputPathRow {
  std::size_t message_size = 0;   // what the page hands to send_input
  std::size_t envelope_size = 0;  // what goes on the wire, and what the bare write sends
  std::size_t sends = 0;          // per side
  double bare_p50_us = 0;
  double bare_p99_us = 0;
  double path_p50_us = 0;
  double path_p99_us = 0;
};

struct InputPathSettings {
  std::size_t sends_per_round = 250;
  std::size_t rounds = 8;
};

InputPathRow run_input_path(const InputPathSettings& settings);

}  // namespace kelvane_viewer_lib::bench
