#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace kelvane_viewer_lib::shell {

inline constexpr std::size_t kStartupStackSize = 8 * 1024 * 1024;

// How a run on the start-up thread ended.
struct StartupThreadRun {
  bool created = false;                // false: the thread could not be created
  std::optional<std::string> failure;  // what `body` threw, if it threw
};

// Runs `body` on a new thread with a stack of `stack_size` bytes and the given name (at most 15
// characters), and waits for that thread to end.
StartupThreadRun run_on_startup_thread(const char* name, std::size_t stack_size,
                                       const std::function<void()>& body);

}  // namespace kelvane_viewer_lib::shell
