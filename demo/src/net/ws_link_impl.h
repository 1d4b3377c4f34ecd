/*
 * Puts a queue between the code that sends and the one coroutine that writes to the WebSocket.
 * post() and send() append and wake the writer, which writes the front message, removes it and
 * wakes producers waiting for room. A close either lets the queue run out and ends with a close
 * frame, or cuts the socket at once. A failed read or write marks the link dead, which releases
 * those waiting on either timer.
 */
#pragma once

// Beast-based implementation of WsLink, included only by the .cpp files that create links
// (the listener and the client connector).

#include "net/gated_stream.h"
#include "net/ws_link.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>

namespace kelvane_demo::net {

// Only send() holds its caller back at this mark; post() queues beyond it.
inline constexpr std::size_t kHighWaterBytes = 4 * 1024 * 1024;
// Applies to incoming messages: a larger one makes the read fail, and that ends the link.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;

// Beast allows one write at a time on a stream, which is why the writer task alone calls
// async_write and async_close.
template <class Stream>
class BeastWsLink final : public WsLink, public std::enable_shared_from_this<BeastWsLink<Stream>> {
 public:
  explicit BeastWsLink(boost::beast::websocket::stream<Stream> ws)
      : ws_(std::move(ws)),
        executor_(ws_.get_executor()),
        writer_wake_(ws_.get_executor()),
        drained_(ws_.get_executor()) {
    ws_.read_message_max(kMaxMessageBytes);
    ws_.auto_fragment(false);
    // Both timers act as signals: they never expire, cancel() wakes whoever waits.
    writer_wake_.expires_at(boost::asio::steady_timer::time_point::max());
    drained_.expires_at(boost::asio::steady_timer::time_point::max());
  }

  // Starts the writer task; call once, right after construction.
  void start() {
    // The writer owns a shared_ptr to the link, so dropping the last outside pointer does not end
    // the connection; close() or a failure does. This cannot move into the constructor, where
    // shared_from_this() has no owner to refer to yet.
    boost::asio::co_spawn(ws_.get_executor(), writer(this->shared_from_this()),
                          boost::asio::detached);
  }

  void post(WsMessage message) override {
    // After close() or a failure the message is dropped silently.
    if (!open_ || closing_) return;
    queued_bytes_ += message.data.size();
    queue_.push_back(std::move(message));
    // Cancelling with nobody waiting has no effect, but no wake-up is lost: the writer looks at
    // the queue before it sleeps, and everything runs on one executor.
    writer_wake_.cancel();
  }

  // With 3 MiB queued, sending 2 MiB more makes 5 MiB and waits; once the 3 MiB message is
  // written, 2 MiB remain and the caller goes on. The condition is tested again after each wake-up
  // because one cancel() wakes all waiters, and another may have queued more. The local shared_ptr
  // keeps the link alive during the wait.
  boost::asio::awaitable<void> send(WsMessage message) override {
    auto self = this->shared_from_this();
    post(std::move(message));
    while (open_ && queued_bytes_ > kHighWaterBytes) {
      co_await drained_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
  }

  boost::asio::awaitable<void> wait_until_queued_at_most(std::size_t bytes) override {
    auto self = this->shared_from_this();
    // The writer wakes the drained signal after every message it writes while the queue is
    // under the high-water mark, so a lower threshold is checked after each one.
    while (open_ && queued_bytes_ > bytes) {
      co_await drained_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
  }

  boost::asio::awaitable<std::optional<WsMessage>> receive() override {
    auto self = this->shared_from_this();
    if (!open_) co_return std::nullopt;
    boost::beast::flat_buffer buffer;
    auto [ec, size] =
        co_await ws_.async_read(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) {
      // The first reason is kept: after a reset, the read that the closed socket aborts must not
      // replace "reset" with its own error text.
      if (end_reason_.empty()) {
        end_reason_ = ec == boost::beast::websocket::error::closed ? "closed" : ec.message();
      }
      mark_dead();
      co_return std::nullopt;
    }
    const auto* data = static_cast<const std::uint8_t*>(buffer.data().data());
    co_return WsMessage{Bytes(data, data + size), ws_.got_text()};
  }

  // The first call decides the mode; later calls do nothing.
  void close(CloseMode mode) override {
    if (!open_ || closing_) return;
    closing_ = true;
    if (mode == CloseMode::kReset) {
      auto& socket = boost::beast::get_lowest_layer(ws_).socket();
      boost::system::error_code ignored;
      // Lingering for zero seconds makes the close below discard unsent data and send RST instead
      // of the normal TCP shutdown.
      socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
      socket.close(ignored);
      end_reason_ = "reset";
      mark_dead();
      return;
    }
    // An idle writer sleeps on this timer and would otherwise not notice that closing_ is set.
    writer_wake_.cancel();
  }

  bool hold(bool reads, bool writes) override {
    if constexpr (std::is_same_v<Stream, GatedTcpStream>) {
      ws_.next_layer().holds() = StreamHolds{reads, writes};
      return true;
    } else {
      // Nothing can be held on this kind of stream, so only the request to lift both holds is
      // reported as fulfilled.
      return !reads && !writes;
    }
  }

  // Turns false as soon as close() is called, even while queued messages are still being written.
  bool is_open() const override { return open_ && !closing_; }
  std::size_t queued_bytes() const override { return queued_bytes_; }
  std::string end_reason() const override { return end_reason_; }
  boost::asio::any_io_executor executor() const override { return executor_; }

 private:
  void mark_dead() {
    open_ = false;
    queue_.clear();
    queued_bytes_ = 0;
    // Both timers never expire, so without these cancels an idle writer and any waiting producers
    // would sleep forever.
    writer_wake_.cancel();
    drained_.cancel();
  }

  static boost::asio::awaitable<void> writer(std::shared_ptr<BeastWsLink> self) {
    using boost::asio::as_tuple;
    using boost::asio::use_awaitable;
    while (self->open_) {
      if (self->queue_.empty()) {
        // Checked only with an empty queue, so everything queued before close() is written before
        // the close frame.
        if (self->closing_) break;
        co_await self->writer_wake_.async_wait(as_tuple(use_awaitable));
        continue;
      }
      WsMessage& front = self->queue_.front();
      // Text or binary is a setting of the stream, not of the single write, so it is set anew for
      // each message.
      self->ws_.binary(!front.text);
      auto [ec, written] = co_await self->ws_.async_write(
          boost::asio::buffer(front.data), as_tuple(use_awaitable));
      if (ec) {
        if (self->end_reason_.empty()) self->end_reason_ = ec.message();
        self->mark_dead();
        co_return;
      }
      if (!self->queue_.empty()) {  // a reset may have emptied it meanwhile
        self->queued_bytes_ -= self->queue_.front().data.size();
        self->queue_.pop_front();
      }
      if (self->queued_bytes_ <= kHighWaterBytes) self->drained_.cancel();
    }
    // A reset or a failure has already cleared open_, so the closing handshake is attempted only
    // after an orderly close().
    if (self->open_ && self->closing_) {
      auto [ec] = co_await self->ws_.async_close(boost::beast::websocket::close_reason{},
                                                 as_tuple(use_awaitable));
      (void)ec;  // the peer may already be gone; the reader reports how the connection ended
    }
  }

  boost::beast::websocket::stream<Stream> ws_;
  boost::asio::any_io_executor executor_;
  std::deque<WsMessage> queue_;
  std::size_t queued_bytes_ = 0;
  boost::asio::steady_timer writer_wake_;
  boost::asio::steady_timer drained_;
  bool open_ = true;
  bool closing_ = false;
  std::string end_reason_;
};

// Expects a stream whose WebSocket handshake is complete, since the writer may write as soon as
// something is posted.
template <class Stream>
std::shared_ptr<WsLink> make_ws_link(boost::beast::websocket::stream<Stream> ws) {
  auto link = std::make_shared<BeastWsLink<Stream>>(std::move(ws));
  link->start();
  return link;
}

}  // namespace kelvane_demo::net
