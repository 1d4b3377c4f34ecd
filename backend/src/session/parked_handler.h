#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include <memory>
#include <utility>

namespace kelvane_viewer_lib::session {

// The completion handler of a suspended task, put aside until another task (possibly on another
// thread) wakes it. While parked it counts as outstanding work of the task's executor, so an
// io_context does not run dry under a waiting task.
template <typename... Args>
class ParkedHandler {
 public:
  template <typename Handler>
  explicit ParkedHandler(Handler&& handler)
      : work_(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                  boost::asio::execution::outstanding_work.tracked)),
        handler_(std::make_unique<Holder<std::decay_t<Handler>>>(std::forward<Handler>(handler))) {}

  // Resumes the task on its own executor, never inline on the waker's stack: the waker may hold
  // a lock, and a chain of hand-overs must not grow the stack.
  void wake(Args... args) && {
    auto executor = std::move(work_);
    boost::asio::post(executor, [handler = std::move(handler_),
                                 ... args = std::move(args)]() mutable {
      handler->invoke(std::move(args)...);
    });
  }

 private:
  struct Erased {
    virtual ~Erased() = default;
    virtual void invoke(Args... args) = 0;
  };
  template <typename Handler>
  struct Holder final : Erased {
    explicit Holder(Handler&& handler) : handler(std::move(handler)) {}
    void invoke(Args... args) override { std::move(handler)(std::move(args)...); }
    Handler handler;
  };

  boost::asio::any_io_executor work_;
  std::unique_ptr<Erased> handler_;
};

}  // namespace kelvane_viewer_lib::session
