#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <utility>
#include <vector>

namespace kelvane_demo::agent {

// What a session behaviour may do on its session's connection. Network thread only.
class SessionOutput {
 public:
  virtual ~SessionOutput() = default;
  // Seals and queues one message; false before the key exchange or once the connection is gone.
  virtual bool send_sealed(std::span<const std::uint8_t> plaintext) = 0;
  // Bytes queued towards the relay and not yet written (for dropping media when it backs up).
  virtual std::size_t queued_bytes() const = 0;
  // Waits until no more than `bytes` are queued (or the connection is gone).
  virtual boost::asio::awaitable<void> wait_until_queued_at_most(std::size_t bytes) = 0;
  virtual boost::asio::any_io_executor executor() const = 0;
  // The code the viewer shows too, once keyed; the protocol version (0 before keying, 1, 2).
  virtual std::optional<std::string> verification_code() const = 0;
  virtual int protocol_version() const = 0;
};

// What an agent does in a session besides the key exchange and the received-message log: the
// media agent streams a desktop, the test agent does nothing of its own.
class SessionBehaviour {
 public:
  virtual ~SessionBehaviour() = default;
  virtual void on_keyed() {}
  virtual void on_message(std::span<const std::uint8_t> /*plaintext*/) {}
  virtual void on_closed() {}
  // Streams the picture at a new size from the next frame on (a key frame with new parameter
  // sets); false when this behaviour sends no video. Any thread.
  virtual bool change_video_size(unsigned /*width*/, unsigned /*height*/) { return false; }
  // A still screen sends no new pictures and keeps its cursor where it is, until moved; false when
  // this behaviour sends no video. Any thread.
  virtual bool set_still(bool /*still*/) { return false; }
  // A silent machine sends no sound messages at all, until it plays sound again; false when this
  // behaviour sends no sound. Any thread.
  virtual bool set_silent(bool /*silent*/) { return false; }
  // The next picture is a key frame (requests before it is made count as one); false when this
  // behaviour sends no video. Any thread.
  virtual bool request_key_frame() { return false; }
  // Frames between periodic key frames from now on (kNeverKeyInterval: none; nothing: the
  // default); false when this behaviour sends no video. Any thread.
  virtual bool set_key_interval(std::optional<unsigned> /*frames*/) { return false; }
  // The next `count` video messages are dropped before they are sealed: the viewer sees a gap in
  // the frame numbers. False when this behaviour sends no video. Any thread.
  virtual bool drop_video(unsigned /*count*/) { return false; }
  // The last sound messages sent, [number from 1, wall-clock microseconds]; nothing when this
  // behaviour sends no sound. Any thread.
  virtual std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> audio_sent() const {
    return std::nullopt;
  }
};

using BehaviourFactory =
    std::function<std::unique_ptr<SessionBehaviour>(std::weak_ptr<SessionOutput> output)>;

}  // namespace kelvane_demo::agent
