#pragma once

// The server's plain TCP layer under a WebSocket, with two switches for the test control: hold
// reads (nothing more is taken from the socket, so the peer's writes stall once the buffers are
// full, and its pings go unanswered) and hold writes (everything we send waits, pongs included).
// A held operation waits until its switch is off again or the socket has been closed.

#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <chrono>
#include <memory>

namespace kelvane_demo::net {

struct StreamHolds {
  bool reads = false;
  bool writes = false;
};

class GatedTcpStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;

  explicit GatedTcpStream(boost::beast::tcp_stream next)
      : next_(std::move(next)), holds_(std::make_shared<StreamHolds>()) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  boost::beast::tcp_stream& next_layer() noexcept { return next_; }
  const boost::beast::tcp_stream& next_layer() const noexcept { return next_; }
  StreamHolds& holds() { return *holds_; }

  // Waits until the socket is readable and reads what is there then, so that a hold switched on
  // meanwhile leaves the bytes in the socket.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{this, buffers}, token, next_);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        WriteOp<ConstBuffers>{this, buffers}, token, next_);
  }

 private:
  // How often a held operation looks again; this is a test facility, not a data path.
  static constexpr std::chrono::milliseconds kHoldPoll{10};

  enum class Step { start, check, readable };

  struct OpBase {
    GatedTcpStream* stream;
    std::shared_ptr<boost::asio::steady_timer> timer{};
    Step step = Step::start;

    bool closed() const { return !stream->next_.socket().is_open(); }
    template <class Self>
    void wait_a_moment(Self& self) {
      if (!timer) timer = std::make_shared<boost::asio::steady_timer>(stream->get_executor());
      step = Step::check;
      timer->expires_after(kHoldPoll);
      timer->async_wait(std::move(self));
    }
  };

  template <class Buffers>
  struct ReadOp : OpBase {
    ReadOp(GatedTcpStream* stream, Buffers buffers) : OpBase{stream}, buffers(buffers) {}
    Buffers buffers;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}) {
      auto& socket = this->stream->next_.socket();
      switch (this->step) {
        case Step::start:  // never complete inside the initiating call
          this->step = Step::check;
          boost::asio::post(this->stream->get_executor(), std::move(self));
          return;
        case Step::readable:
          if (ec) return self.complete(ec, 0);
          break;
        case Step::check:
          break;
      }
      if (this->closed()) return self.complete(boost::asio::error::operation_aborted, 0);
      if (this->stream->holds_->reads) return this->wait_a_moment(self);
      if (this->step == Step::readable) {
        boost::system::error_code read_error;
        const std::size_t n = socket.read_some(buffers, read_error);
        if (read_error != boost::asio::error::would_block &&
            read_error != boost::asio::error::try_again) {
          return self.complete(read_error, n);
        }
      }
      this->step = Step::readable;
      socket.async_wait(boost::asio::ip::tcp::socket::wait_read, std::move(self));
    }
  };

  template <class Buffers>
  struct WriteOp : OpBase {
    WriteOp(GatedTcpStream* stream, Buffers buffers) : OpBase{stream}, buffers(buffers) {}
    Buffers buffers;
    bool writing = false;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      if (writing) return self.complete(ec, n);
      if (this->step == Step::start) {
        this->step = Step::check;
        boost::asio::post(this->stream->get_executor(), std::move(self));
        return;
      }
      if (this->closed()) return self.complete(boost::asio::error::operation_aborted, 0);
      if (this->stream->holds_->writes) return this->wait_a_moment(self);
      writing = true;
      this->stream->next_.async_write_some(buffers, std::move(self));
    }
  };

  boost::beast::tcp_stream next_;
  std::shared_ptr<StreamHolds> holds_;
};

// The WebSocket closing handshake goes straight to the TCP layer.
inline void teardown(boost::beast::role_type role, GatedTcpStream& stream,
                     boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer().socket(), ec);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, GatedTcpStream& stream, TeardownHandler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer().socket(), std::forward<TeardownHandler>(handler));
}

}  // namespace kelvane_demo::net
