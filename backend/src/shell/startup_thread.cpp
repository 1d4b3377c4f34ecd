/*
 * Runs a function on a named thread with a chosen stack size, blocks until it ends, and hands back
 * any exception as text.
 */
#include "shell/startup_thread.h"

#include <pthread.h>

#include <exception>

namespace kelvane_viewer_lib::shell {
namespace {

// Lives on the caller's stack and needs no lock: the caller fills it before the thread starts and
// reads the failure only after the join.
struct ThreadStart {
  const char* name;
  const std::function<void()>* body;
  std::optional<std::string> failure;
};

void* thread_main(void* argument) {
  auto* start = static_cast<ThreadStart*>(argument);
  pthread_setname_np(pthread_self(), start->name);
  // An exception leaving a thread's start function would terminate the process.
  try {
    (*start->body)();
  } catch (const std::exception& error) {
    start->failure = error.what();
  } catch (...) {
    start->failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

StartupThreadRun run_on_startup_thread(const char* name, std::size_t stack_size,
                                       const std::function<void()>& body) {
  ThreadStart start{name, &body, std::nullopt};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return {};
  pthread_t thread;
  // If the stack size is refused, no thread is started with the default one.
  const bool created = pthread_attr_setstacksize(&attributes, stack_size) == 0 &&
                       pthread_create(&thread, &attributes, thread_main, &start) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) return {};
  pthread_join(thread, nullptr);
  return {true, std::move(start.failure)};
}

}  // namespace kelvane_viewer_lib::shell
