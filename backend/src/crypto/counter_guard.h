#pragma once

#include <cstdint>
#include <optional>

namespace kelvane_viewer_lib::crypto {

// The receiving side's memory under protocol version 2: an envelope is taken only when its
// counter is greater than the last one accepted, which refuses replays and reordering alike.
class CounterGuard {
 public:
  bool is_fresh(std::uint64_t counter) const { return !last_ || counter > *last_; }
  // Only after the envelope authenticated: a forged counter must not move the mark.
  void accept(std::uint64_t counter) { last_ = counter; }

 private:
  std::optional<std::uint64_t> last_;
};

}  // namespace kelvane_viewer_lib::crypto
