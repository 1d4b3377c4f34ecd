#pragma once

// Waiting for a condition instead of for a time: a test asks again and again until what it
// expects is there, with a deadline long enough for a slow, shared machine. The deadline is never
// a pass condition: reaching it means the thing never happened, and the test says what it was.

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

namespace kelvane_viewer_lib::test_support {

// How long a window test waits for one thing it expects. The machine the tests run on is shared
// and often busy: a window, its web process and a demo server stall for seconds at times.
inline constexpr std::chrono::seconds kPatience{45};

// Between two questions: often enough to notice soon, rarely enough to leave the machine alone.
inline constexpr std::chrono::milliseconds kAskEvery{100};

// Asks `probe` until `done` accepts what it answered or `patience` has passed; the last answer
// either way (the caller's assertion then shows it).
template <typename Probe, typename Done>
std::invoke_result_t<Probe&> poll_until(Probe&& probe, Done&& done,
                                        std::chrono::milliseconds patience = kPatience,
                                        std::chrono::milliseconds every = kAskEvery) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto answer = probe();
    if (done(answer) || std::chrono::steady_clock::now() >= deadline) return answer;
    std::this_thread::sleep_for(every);
  }
}

// Whether `holds()` became true within `patience`.
template <typename Holds>
bool eventually(Holds&& holds, std::chrono::milliseconds patience = kPatience,
                std::chrono::milliseconds every = kAskEvery) {
  return poll_until([&] { return static_cast<bool>(holds()); }, [](bool held) { return held; }, patience, every);
}

// As `eventually`, but a condition that never held throws, naming it: "gave up after 45 s
// waiting for <what>".
template <typename Holds>
void wait_for(const std::string& what, Holds&& holds, std::chrono::milliseconds patience = kPatience,
              std::chrono::milliseconds every = kAskEvery) {
  if (!eventually(holds, patience, every)) {
    throw std::runtime_error("gave up after " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(patience).count()) +
                             " s waiting for " + what);
  }
}

}  // namespace kelvane_viewer_lib::test_support
