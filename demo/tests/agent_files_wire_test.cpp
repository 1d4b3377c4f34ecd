// The built demo server's agent taking part in file transfer over the real relay, against a
// viewer made here from the viewer's own cipher and the codec: the features byte in its version
// answer (and its absence with --file-transfer off), a file from the viewer saved in the folder
// given with --receive-folder, a file from the agent ordered through the test control and sent
// no further than the window, and offers declined without a folder or when told to refuse.
#include "crypto/e2e_crypto.h"
#include "net/ws_client.h"
#include "protocol/file_transfer.h"
#include "protocol/messages.h"
#include "support/demo_agent_online.h"
#include "support/demo_server_process.h"
#include "support/file_transfer_peer.h"
#include "support/temporary_folder.h"
#include "util/hex.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace kelvane_demo {
namespace {

namespace asio = boost::asio;
namespace protocol = kelvane_viewer_lib::protocol;
using kelvane_viewer_lib::crypto::E2ECrypto;
using kelvane_viewer_lib::testing::DemoServerProcess;
using kelvane_viewer_lib::testing::TemporaryFolder;
using testing::Bytes;

// Bounds the wait for one message, not for a whole transfer.
constexpr auto kDeadline = std::chrono::seconds(20);

std::vector<std::string> with_flags(std::vector<std::string> extra) {
  auto flags = DemoServerProcess::test_flags();
  flags.insert(flags.end(), extra.begin(), extra.end());
  return flags;
}

// One viewer connection to the demo server, keyed, on a network thread of its own.
class WireViewer {
 public:
  explicit WireViewer(const DemoServerProcess& server) : server_(server) {
    const std::string token = server.login();
    EXPECT_TRUE(kelvane_viewer_lib::test_support::wait_for_demo_agent(server, token));
    const std::string session = server.create_session(token);
    // The network thread has to run before the first co_spawn: the constructor blocks on the
    // future, and nothing else would drive the connection.
    thread_ = std::thread([this] { io_.run(); });
    link_ = asio::co_spawn(io_,
                           net::connect_ws({"127.0.0.1", std::to_string(server.port()), nullptr},
                                           "/ws/viewer?session_id=" + session + "&token=" + token),
                           asio::use_future)
                .get();
    // Both keys travel raw, because there is nothing to seal with until the agent's public key has
    // arrived and the shared key is derived.
    send_raw(protocol::build_key_exchange(crypto_.public_key()));
    const auto key = receive_raw();
    EXPECT_TRUE(key && protocol::is_key_exchange(*key));
    if (key) {
      EXPECT_TRUE(crypto_.derive_shared_key(protocol::key_exchange_public_key(*key)));
    }
  }
  // The close is posted to the network thread. Dropping the work guard then lets run() return once
  // nothing is pending, and the join must come before the members go, since destroying a joinable
  // std::thread ends the process.
  ~WireViewer() {
    asio::post(io_, [link = link_] { link->close(net::CloseMode::kCloseFrame); });
    work_.reset();
    thread_.join();
  }

  // Offers version 2 with `hello` and switches when the agent answers: the answer's bytes.
  Bytes negotiate(const Bytes& hello) {
    send_raw(*crypto_.seal_version_offer(hello));
    // The answer is opened with the keys in use before the switch, so the directional keys may
    // take over only after it has been read. An empty result means that no answer came or the
    // switch failed.
    auto answer = receive();
    if (answer && crypto_.use_directional_keys()) return *answer;
    return {};
  }

  // Needs the shared key from the constructor; after a successful negotiate the directional keys
  // are in use.
  void send(const Bytes& plaintext) { send_raw(*crypto_.encrypt(plaintext)); }

  // The next message the agent sealed, opened; nothing when none comes in time.
  std::optional<Bytes> receive() {
    auto envelope = receive_raw();
    if (!envelope) return std::nullopt;
    return crypto_.decrypt(*envelope);
  }

  // The next file message from the agent.
  std::optional<protocol::FileMessage> receive_file_message() {
    // A parsed chunk looks into last_ instead of owning its bytes, so its data is good only until
    // the next call.
    last_ = receive();
    if (!last_) return std::nullopt;
    return protocol::parse_file_message(*last_);
  }

 private:
  void send_raw(Bytes bytes) {
    // The lambda owns the bytes and a share of the link because this method returns before the
    // post has run; mutable lets it move the bytes on.
    asio::post(io_, [link = link_, bytes = std::move(bytes)]() mutable {
      link->post(net::WsMessage{std::move(bytes), false});
    });
  }
  std::optional<Bytes> receive_raw() {
    auto next = asio::co_spawn(io_, link_->receive(), asio::use_future);
    // A silent agent thus leads to a failed check instead of a test that hangs.
    if (next.wait_for(kDeadline) != std::future_status::ready) return std::nullopt;
    auto message = next.get();
    if (!message) return std::nullopt;
    return message->data;
  }

  const DemoServerProcess& server_;
  asio::io_context io_;
  // Keeps run() from returning while the viewer is idle between messages. It is built from io_, so
  // it must be declared after it.
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
  std::shared_ptr<net::WsLink> link_;
  E2ECrypto crypto_{E2ECrypto::Role::viewer};
  std::optional<Bytes> last_;  // keeps a received chunk's bytes while they are looked at
};

Bytes hello_with_files() { return protocol::build_protocol_hello_with_features(2, protocol::kFeatureFileTransfer); }

// Records a failure and returns a default-made message when none came or it is of another type, so
// the caller's later checks still have something to compare.
template <typename Message>
Message expect(const std::optional<protocol::FileMessage>& message) {
  EXPECT_TRUE(message && std::holds_alternative<Message>(*message));
  if (!message || !std::holds_alternative<Message>(*message)) return {};
  return std::get<Message>(*message);
}

TEST(AgentFilesOnTheWire, TheAnswerSaysWhetherTheAgentTakesPart) {
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    Bytes hello;
    Bytes answer;
  };
  // The fourth byte of an answer is the features byte. An agent with file transfer on sends it
  // even to a viewer that sent none, then as 0x00; with file transfer off the answer ends after
  // three bytes.
  const Case cases[] = {
      {"both take part", {}, hello_with_files(), {0x20, 2, 0, 0x01}},
      {"a viewer without the features byte", {}, {0x20, 2, 0}, {0x20, 2, 0, 0x00}},
      {"an agent without file transfer", {"--file-transfer", "off"}, hello_with_files(), {0x20, 2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DemoServerProcess server(with_flags(c.flags));
    WireViewer viewer(server);
    EXPECT_EQ(viewer.negotiate(c.hello), c.answer);
    // True for the first case alone: the second answer has four bytes but ends in 0, the third has
    // only three.
    const bool takes_part = c.answer.size() == 4 && c.answer[3] == 1;
    EXPECT_EQ(server.request("GET", "/test/state").json()["agent_file_transfer"], takes_part);
    if (takes_part) continue;
    // Without it a file message is an unknown type to the agent: logged as received, unanswered.
    const Bytes offer = protocol::build_file_offer({.id = 1, .size = 0, .sha256 = testing::sha256_of({}), .name = "x"});
    viewer.send(offer);
    const auto received = server.agent_received(1);
    EXPECT_EQ(received.back(), offer);
    // The other direction is closed as well: the order to send a file is refused with 409.
    EXPECT_EQ(server.request("POST", "/test/agent/files/send", R"({"size": 1})").status, 409u);
  }
}

TEST(AgentFilesOnTheWire, AFileFromTheViewerIsSavedInTheFolder) {
  TemporaryFolder folder;
  DemoServerProcess server(with_flags({"--receive-folder", folder.path().string()}));
  WireViewer viewer(server);
  ASSERT_EQ(viewer.negotiate(hello_with_files()).size(), 4u);

  // 5 MiB is 80 chunks of 64 KiB, so the 321 bytes more make for a short last chunk. The file is
  // also larger than the receiver's default window of 4 MiB, so with that window the first limit
  // cannot cover it.
  const Bytes bytes = testing::patterned(5 * 1024 * 1024 + 321);
  viewer.send(protocol::build_file_offer(
      {.id = 1, .size = bytes.size(), .sha256 = testing::sha256_of(bytes), .name = "../from the viewer.bin"}));
  const auto answer = expect<protocol::FileAnswer>(viewer.receive_file_message());
  ASSERT_TRUE(answer.accepted());
  // The limit is an offset from the start of the file, not an allowance for each grant: with
  // 4194304 granted, byte 4194303 is the last that may go out.
  std::uint64_t limit = answer.limit;
  for (std::size_t offset = 0; offset < bytes.size();) {
    while (offset >= limit) {  // wait for the window to open
      const auto window = expect<protocol::FileWindow>(viewer.receive_file_message());
      ASSERT_EQ(window.id, 1u);
      limit = window.limit;
    }
    // The loop above leaves offset below limit, so the unsigned difference cannot wrap and the
    // length is at least 1. At offset 5242880 only 321 bytes remain, and that is the length unless
    // the limit is nearer.
    const std::size_t length = std::min<std::size_t>({protocol::kLargestFileChunk, bytes.size() - offset, limit - offset});
    viewer.send(protocol::build_file_chunk(1, offset, std::span(bytes).subspan(offset, length)));
    offset += length;
  }
  viewer.send(protocol::build_file_end({.id = 1}));
  std::optional<protocol::FileMessage> said;
  // Windows are read above only when the limit is used up, so some may still be queued ahead of
  // the result. They are skipped; the loop also stops when nothing comes in time.
  do said = viewer.receive_file_message();
  while (said && std::holds_alternative<protocol::FileWindow>(*said));
  EXPECT_EQ(expect<protocol::FileResult>(said), (protocol::FileResult{.id = 1, .code = protocol::FileCode::ok}));

  // The name offered was "../from the viewer.bin": the leading dots are gone and the slash has
  // become an underscore, which keeps the file inside the folder.
  EXPECT_EQ(testing::read_file(folder.path() / "_from the viewer.bin"), bytes);
  // A single name also shows that no temporary file was left beside the saved one.
  EXPECT_EQ(testing::names_in(folder.path()), std::vector<std::string>{"_from the viewer.bin"});
  const auto files = server.request("GET", "/test/agent/files").json();
  EXPECT_EQ(files["incoming"][0]["saved_as"], "_from the viewer.bin");
  EXPECT_EQ(files["incoming"][0]["state"], "saved");
}

TEST(AgentFilesOnTheWire, AFileFromTheAgentStaysWithinTheWindow) {
  DemoServerProcess server;
  WireViewer viewer(server);
  ASSERT_EQ(viewer.negotiate(hello_with_files()).size(), 4u);
  const std::uint64_t size = 1000003;
  // The size is written out again in the JSON, so it has to change together with the constant
  // above.
  const auto ordered = server.request("POST", "/test/agent/files/send", R"({"size": 1000003, "name": "made up.bin"})");
  ASSERT_EQ(ordered.status, 200u) << ordered.body;

  Bytes expected(size);
  // Must match the pattern the agent makes up, or digest and contents differ. As 65536 % 251 is
  // 25, a 64 KiB chunk put one place too early or late would show.
  for (std::size_t i = 0; i < size; ++i) expected[i] = static_cast<std::uint8_t>(i % 251);
  const auto offer = expect<protocol::FileOffer>(viewer.receive_file_message());
  // Ids given by the agent carry this bit, which keeps them apart from the viewer's own; this is
  // its first transfer, so the rest is 1.
  EXPECT_EQ(offer.id, protocol::kAgentTransferBit | 1);
  EXPECT_EQ(offer.id, ordered.json()["id"]);
  EXPECT_EQ(offer.name, "made up.bin");
  EXPECT_EQ(offer.size, size);
  EXPECT_EQ(offer.sha256, testing::sha256_of(expected));

  // Granted 200 000 bytes, the agent sends exactly those and waits; the next grant lets the rest
  // come, then the end.
  viewer.send(protocol::build_file_answer({.id = offer.id, .code = protocol::FileCode::ok, .limit = 200000}));
  Bytes received;
  while (received.size() < 200000) {
    const auto chunk = expect<protocol::FileChunk>(viewer.receive_file_message());
    // Each chunk has to start where the last one ended, which rules out gaps and repeats.
    ASSERT_EQ(chunk.offset, received.size());
    // Copied at once, because the next receive replaces the bytes that chunk.data looks into.
    received.insert(received.end(), chunk.data.begin(), chunk.data.end());
  }
  // The loop ends at 200000 or beyond, so this catches an overshoot: three chunks of 65536 make
  // 196608, and a fourth full one would give 262144.
  EXPECT_EQ(received.size(), 200000u);
  // Asks the agent for its own count, since a chunk sent past the limit might not have been read
  // here yet.
  EXPECT_EQ(server.request("GET", "/test/agent/files").json()["outgoing"][0]["sent"], 200000);
  viewer.send(protocol::build_file_window({.id = offer.id, .received = 200000, .limit = size}));
  for (;;) {
    const auto message = viewer.receive_file_message();
    // The end message stops the loop, not the byte count, so data beyond the announced size would
    // land in received and fail the comparison below.
    if (message && std::holds_alternative<protocol::FileEnd>(*message)) break;
    const auto chunk = expect<protocol::FileChunk>(message);
    ASSERT_EQ(chunk.offset, received.size());
    received.insert(received.end(), chunk.data.begin(), chunk.data.end());
  }
  EXPECT_EQ(received, expected);
  // The viewer is the receiver here, so the result that closes the transfer is its to send.
  viewer.send(protocol::build_file_result({.id = offer.id, .code = protocol::FileCode::ok}));
  EXPECT_TRUE(server.wait_agent_event("file_delivered"));
}

TEST(AgentFilesOnTheWire, OffersAreDeclinedWithoutAFolderOrWhenRefused) {
  TemporaryFolder folder;
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    const char* config;
    protocol::FileCode code;
  };
  // A null config means that no request is made. The second case does have a folder, so its code
  // shows that the refusal alone is enough to decline.
  const Case cases[] = {
      {"no folder", {}, nullptr, protocol::FileCode::not_accepting_files},
      {"told to refuse", {"--receive-folder", folder.path().string()}, R"({"refuse": true})",
       protocol::FileCode::declined},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DemoServerProcess server(with_flags(c.flags));
    if (c.config) {
      // Set before the viewer connects, so that the refusal is in force when the offer arrives.
      ASSERT_EQ(server.request("POST", "/test/agent/files/config", c.config).status, 200u);
    }
    WireViewer viewer(server);
    ASSERT_EQ(viewer.negotiate(hello_with_files()).size(), 4u);
    const Bytes bytes = testing::patterned(10);
    viewer.send(protocol::build_file_offer({.id = 3, .size = 10, .sha256 = testing::sha256_of(bytes), .name = "a"}));
    // A declined offer grants no bytes, hence the limit of 0, and the answer carries the id of the
    // offer it belongs to.
    EXPECT_EQ(expect<protocol::FileAnswer>(viewer.receive_file_message()),
              (protocol::FileAnswer{.id = 3, .code = c.code, .limit = 0}));
    EXPECT_TRUE(testing::names_in(folder.path()).empty());
  }
}

}  // namespace
}  // namespace kelvane_demo
