/*
 * Offers the agent the protocol version with a key per direction and takes in its answer. The
 * offer is built as plaintext, sealed by the caller and then sent. An answer counts only once the
 * session state has accepted it for its connection, and only then are its features looked at.
 */
#include "commands/protocol_upgrade.h"

#include "log/log.h"
#include "protocol/file_transfer.h"
#include "protocol/protocol_hello.h"

#include <spdlog/logger.h>

namespace kelvane_viewer_lib::commands::stream {

namespace asio = boost::asio;

namespace {

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::commands::stream");
  return instance;
}

}  // namespace

std::vector<std::uint8_t> version_offer() {
  return protocol::build_protocol_hello_with_features(protocol::kDirectionalKeysVersion,
                                                     protocol::kFeatureFileTransfer);
}

asio::awaitable<void> send_version_offer(session::SessionState& state,
                                         std::optional<session::Bytes> sealed_offer) {
  // Without a sealed offer there is nothing to send, and that is no error.
  if (!sealed_offer) co_return;
  if (auto error = co_await state.send_binary(*sealed_offer)) {
    logger().warn("E2E: Protocol version offer not sent: {}", *error);
  } else {
    logger().info("E2E: Offered protocol version {}", protocol::kDirectionalKeysVersion);
  }
}

// `plaintext` is a view that is read again after the await, so the caller must keep its bytes
// alive until this coroutine ends.
asio::awaitable<std::uint8_t> handle_version_answer(session::SessionState& state,
                                                    session::ConnectionId from,
                                                    std::span<const std::uint8_t> plaintext) {
  const auto answer = protocol::parse_protocol_hello(plaintext);
  if (!answer) co_return 0;
  // Accepting comes before the features are read: a refused answer yields 0 and cannot switch on
  // file transfer.
  if (!co_await state.accept_version_answer(from, answer->version)) {
    logger().warn("E2E: Ignored protocol version answer ({})", answer->version);
    co_return 0;
  }
  logger().info("E2E: Agent speaks protocol version {} - each direction has its own key",
                answer->version);
  // The mask keeps just the bit that version_offer sent, so further features the agent may list
  // are dropped.
  const std::uint8_t shared = protocol::protocol_hello_features(plaintext) & protocol::kFeatureFileTransfer;
  logger().info("E2E: File transfer {}", shared ? "on: both ends take part" : "off: the agent does not take part");
  co_return shared;
}

}  // namespace kelvane_viewer_lib::commands::stream
