/*
 * Joins one session to its two transfer sides: handle() routes parsed messages to the receiver or
 * sender, and both answer through send() and report(). A coroutine, pump(), draws chunks from the
 * sender while the connection's queue is short, and otherwise sleeps on a timer used as a signal.
 * Whatever may give the sender something to do must call wake() afterwards. State is touched on
 * the network thread alone; hashing runs elsewhere and posts its digest back.
 */
#include "agent/files/file_transfers.h"

#include "log/log.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelvane_demo::agent::files {

namespace asio = boost::asio;

namespace {

spdlog::logger& logger() {
  static auto& instance = kelvane_viewer_lib::log::target("kelvane_demo::agent::files");
  return instance;
}

// Joins several lambdas into one visitor, so std::visit fails to compile if a message type has no
// handler.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

// The session must still be alive here, as the lock is not checked.
asio::any_io_executor executor_of(const std::weak_ptr<SessionOutput>& output) {
  return output.lock()->executor();
}

}  // namespace

// output_ is declared before wake_, so it is already set when the timer takes its executor.
// setup.controls must not be null and must outlive this object, since both sides keep a reference.
FileTransfers::FileTransfers(std::weak_ptr<SessionOutput> output, std::string session_id, Recorder& recorder,
                             const FileTransferSetup& setup)
    : output_(std::move(output)),
      session_id_(std::move(session_id)),
      recorder_(recorder),
      hashing_(setup.hashing),
      receiver_(ReceiverSettings{.folder = setup.folder}, *setup.controls, *this),
      sender_(*setup.controls, *this),
      wake_(executor_of(output_)) {
  wake_.expires_at(asio::steady_timer::time_point::max());  // a signal: cancel() wakes the pump
}

// Needs an owning shared_ptr, so it cannot be called from the constructor. The coroutine keeps
// this object alive until it ends.
void FileTransfers::start() { asio::co_spawn(wake_.get_executor(), pump(shared_from_this()), asio::detached); }

bool FileTransfers::handle(std::span<const std::uint8_t> plaintext) {
  namespace protocol = kelvane_viewer_lib::protocol;
  if (!protocol::is_file_transfer_message(plaintext)) return false;
  const auto message = protocol::parse_file_message(plaintext);
  // A malformed message still counts as handled, so the caller does not try it as another kind.
  if (!message) {
    logger().warn("File transfer: dropped a malformed message of type 0x{:02x} ({} bytes)", plaintext[0],
                  plaintext.size());
    report({{"type", "file_malformed"}, {"message_type", plaintext[0]}, {"len", plaintext.size()}});
    return true;
  }
  std::visit(Overloaded{
                 [this](const protocol::FileOffer& offer) { receiver_.on_offer(offer); },
                 [this](const protocol::FileAnswer& answer) { sender_.on_answer(answer); },
                 [this](const protocol::FileChunk& chunk) { receiver_.on_chunk(chunk); },
                 [this](const protocol::FileWindow& window) { sender_.on_window(window); },
                 [this](const protocol::FileEnd& end) { receiver_.on_end(end); },
                 [this](const protocol::FileCancel& cancel) {
                   // The id says whose transfer it is.
                   if (protocol::is_agent_transfer(cancel.id)) sender_.on_cancel(cancel);
                   else receiver_.on_cancel(cancel);
                 },
                 [this](const protocol::FileResult& result) { sender_.on_result(result); },
             },
             *message);
  // An answer, window or cancel may have made a chunk sendable. With no wait pending this does
  // nothing.
  wake();
  return true;
}

std::uint32_t FileTransfers::send_file(std::string name, FileSource source, SendFaults faults) {
  // The source is copied: the sender keeps one for chunks and the hashing task takes another.
  const std::uint32_t id = sender_.add(std::move(name), source, faults);
  // A large file takes a while to hash: not on the network thread, which relays the picture.
  asio::post(hashing_, [weak = weak_from_this(), network = wake_.get_executor(), id, source] {
    auto digest = source.digest();
    // sender_ has no lock, so the digest goes back to the network thread. The weak pointer lets
    // the session end during a long hash, and the result is then dropped.
    asio::post(network, [weak, id, digest] {
      if (auto self = weak.lock()) {
        self->sender_.hashed(id, digest);
        self->wake();
      }
    });
  });
  return id;
}

bool FileTransfers::cancel(std::uint32_t id) {
  namespace protocol = kelvane_viewer_lib::protocol;
  const bool cancelled = protocol::is_agent_transfer(id) ? sender_.cancel(id) : receiver_.cancel(id);
  wake();
  return cancelled;
}

void FileTransfers::controls_changed() {
  receiver_.resume();
  wake();
}

void FileTransfers::close() {
  // Set first, so that anything sent from here on is dropped by send(); the wake at the end lets a
  // sleeping pump see it and finish.
  closed_ = true;
  receiver_.close();
  sender_.close();
  wake();
}

nlohmann::json FileTransfers::describe() const {
  nlohmann::json incoming = receiver_.describe();
  nlohmann::json outgoing = sender_.describe();
  return {{"incoming", incoming["incoming"]},
          {"outgoing", outgoing["outgoing"]},
          {"ignored", incoming["ignored"].get<std::uint64_t>() + outgoing["ignored"].get<std::uint64_t>()}};
}

// Answers, offers and cancels go out directly, without the queue budget that pump() applies to
// chunks and ends.
void FileTransfers::send(std::vector<std::uint8_t> message) {
  if (auto output = output_.lock(); output && !closed_) output->send_sealed(message);
}

void FileTransfers::report(nlohmann::json event) { recorder_.add(session_id_, std::move(event)); }

asio::awaitable<void> FileTransfers::pump(std::shared_ptr<FileTransfers> self) {
  while (!self->closed_) {
    auto output = self->output_.lock();
    if (!output) break;
    // Checked before each message, so the queue can pass the budget by one message. After the wait
    // the loop starts over, because the session may have closed meanwhile.
    if (output->queued_bytes() > kQueueBudget) {
      co_await output->wait_until_queued_at_most(kQueueBudget);
      continue;
    }
    auto message = self->sender_.next_message();
    if (!message) {
      output.reset();  // waiting for the viewer keeps no session alive
      // Cancelling the timer completes the wait with an error, which as_tuple returns as a value
      // instead of throwing. No wake is lost between next_message() and this wait, since both run
      // on the network thread without a suspension between them.
      co_await self->wake_.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    if (!output->send_sealed(*message)) break;  // the connection is gone
  }
}

}  // namespace kelvane_demo::agent::files
