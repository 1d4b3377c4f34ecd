#include "session/frame_queue.h"

#include "session/parked_handler.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <mutex>

namespace kelvane_viewer_lib::session {

namespace asio = boost::asio;

using Entry = std::vector<std::uint8_t>;
using Waiter = ParkedHandler<std::optional<Entry>>;

// Invariant: while a receiver waits, nothing is queued (a send goes straight to the waiter).
struct FrameQueueState {
  explicit FrameQueueState(std::size_t capacity) : capacity(capacity) {}

  const std::size_t capacity;
  std::mutex mutex;
  std::deque<Entry> entries;
  std::deque<Waiter> waiters;
  bool closed = false;         // the sending end is gone
  bool receiver_gone = false;  // the receiving end is gone

  // Takes out every waiter; the caller wakes them with nothing once the mutex is released.
  std::deque<Waiter> end_waits() { return std::exchange(waiters, {}); }
};

namespace {

void wake_with_nothing(std::deque<Waiter> waiters) {
  for (auto& waiter : waiters) std::move(waiter).wake(std::nullopt);
}

}  // namespace

FrameChannel make_frame_channel(std::size_t capacity) {
  auto state = std::make_shared<FrameQueueState>(capacity);
  return FrameChannel{std::make_shared<FrameQueueSender>(state),
                      std::make_shared<FrameQueueReceiver>(state)};
}

FrameQueueSender::~FrameQueueSender() { close(); }

bool FrameQueueSender::try_send(std::vector<std::uint8_t> bytes) {
  std::unique_lock lock(state_->mutex);
  if (state_->closed || state_->receiver_gone) return false;
  if (!state_->waiters.empty()) {
    auto waiter = std::move(state_->waiters.front());
    state_->waiters.pop_front();
    lock.unlock();
    std::move(waiter).wake(std::move(bytes));
    return true;
  }
  if (state_->entries.size() >= state_->capacity) return false;
  state_->entries.push_back(std::move(bytes));
  return true;
}

void FrameQueueSender::close() {
  std::unique_lock lock(state_->mutex);
  state_->closed = true;
  auto waiters = state_->end_waits();
  lock.unlock();
  wake_with_nothing(std::move(waiters));
}

FrameQueueReceiver::~FrameQueueReceiver() {
  std::unique_lock lock(state_->mutex);
  state_->receiver_gone = true;
  auto discarded = std::exchange(state_->entries, {});
  auto waiters = state_->end_waits();
  lock.unlock();
  wake_with_nothing(std::move(waiters));
}

asio::awaitable<std::optional<Entry>> FrameQueueReceiver::receive(std::function<void()> in_line) {
  auto state = state_;  // the wait keeps the queue alive on its own
  {
    std::unique_lock lock(state->mutex);
    if (!state->entries.empty()) {
      auto entry = std::move(state->entries.front());
      state->entries.pop_front();
      lock.unlock();
      if (in_line) in_line();
      co_return entry;
    }
    if (state->closed) {
      lock.unlock();
      if (in_line) in_line();
      co_return std::nullopt;
    }
  }
  // The initiation captures a plain pointer (`state` above keeps the queue alive): g++ 12
  // destroys a lambda temporary inside a co_await expression twice, which for a captured
  // shared_ptr freed the queue while its ends still used it.
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                          void(std::optional<Entry>)>(
      [state = state.get(), in_line = &in_line](auto handler) {
        std::unique_lock lock(state->mutex);
        // Whatever happened since the first look decides now, under the same lock as senders.
        if (!state->entries.empty() || state->closed) {
          std::optional<Entry> result;
          if (!state->entries.empty()) {
            result = std::move(state->entries.front());
            state->entries.pop_front();
          }
          lock.unlock();
          Waiter(std::move(handler)).wake(std::move(result));
        } else {
          state->waiters.emplace_back(std::move(handler));
          lock.unlock();
        }
        // Wakes post their handlers, so nothing has resumed on this stack before this call.
        if (*in_line) (*in_line)();
      },
      asio::use_awaitable);
}

}  // namespace kelvane_viewer_lib::session
