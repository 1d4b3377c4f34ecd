// The demo agent's sending side of file transfer against its receiving side, both with real files
// in temporary folders: the sender here plays the viewer (ids from 1), and every message goes
// through the codec on its way. Files from paths and made-up bytes arrive whole; each fault the
// test control can order ends the way the protocol says; the sender never sends past the window,
// keeps at most 32 offers open and moves one file at a time.
#include "agent/files/file_receiver.h"
#include "agent/files/file_sender.h"
#include "support/file_transfer_peer.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <map>

namespace kelvane_demo::agent::files {
namespace {

using kelvane_viewer_lib::testing::TemporaryFolder;
using testing::Bytes;
using testing::CollectingOutput;
using testing::names_in;
using testing::patterned;

constexpr std::size_t kChunk = protocol::kLargestFileChunk;

// A sender and a receiver with the messages carried between them by run().
struct Pair {
  TemporaryFolder folder;  // the receiver's
  TemporaryFolder sources;  // the sender's files
  FileControls receiver_controls;
  FileControls sender_controls;
  CollectingOutput to_sender;
  CollectingOutput to_receiver;
  FileReceiver receiver;
  FileSender sender{sender_controls, to_receiver, 1};
  // What the receiver granted per transfer, and the chunk ids in the order they arrived.
  std::map<std::uint32_t, std::uint64_t> granted;
  std::vector<std::uint32_t> chunk_order;

  explicit Pair(std::uint64_t window = 4 * 1024 * 1024)
      : receiver(ReceiverSettings{.folder = folder.path(), .window = window}, receiver_controls, to_sender) {}

  // Adds a file from `bytes` written into the sender's folder, hashed: its id.
  std::uint32_t add_file(const std::string& name, const Bytes& bytes, SendFaults faults = {}) {
    testing::write_file(sources.path() / name, bytes);
    auto opened = FileSource::open(sources.path() / name);
    auto source = std::get<FileSource>(std::move(opened));
    const auto digest = source.digest();
    const std::uint32_t id = sender.add(name, std::move(source), faults);
    sender.hashed(id, digest);
    return id;
  }

  // Carries messages both ways, and asks the sender for chunks, until nothing moves. Fails when a
  // chunk goes past what the receiver granted.
  void run() {
    for (int round = 0; round < 1'000'000; ++round) {
      bool moved = false;
      for (const auto& message : to_receiver.take()) {
        deliver_to_receiver(message);
        moved = true;
      }
      for (const auto& message : to_sender.take()) {
        deliver_to_sender(message);
        moved = true;
      }
      if (auto next = sender.next_message()) {
        const auto parsed = protocol::parse_file_message(*next);
        ASSERT_TRUE(parsed);
        deliver_to_receiver(*parsed);
        moved = true;
      }
      // The sender may have said something (a cancel) while it had no chunk to give.
      if (!moved && to_receiver.sent.empty() && to_sender.sent.empty()) return;
    }
    FAIL() << "still moving after a million rounds";
  }

  void deliver_to_receiver(const protocol::FileMessage& message) {
    if (const auto* offer = std::get_if<protocol::FileOffer>(&message)) receiver.on_offer(*offer);
    if (const auto* chunk = std::get_if<protocol::FileChunk>(&message)) {
      EXPECT_LE(chunk->offset + chunk->data.size(), granted[chunk->id]) << "past the window";
      chunk_order.push_back(chunk->id);
      receiver.on_chunk(*chunk);
    }
    if (const auto* end = std::get_if<protocol::FileEnd>(&message)) receiver.on_end(*end);
    if (const auto* cancel = std::get_if<protocol::FileCancel>(&message)) receiver.on_cancel(*cancel);
  }

  void deliver_to_sender(const protocol::FileMessage& message) {
    if (const auto* answer = std::get_if<protocol::FileAnswer>(&message)) {
      granted[answer->id] = answer->limit;
      sender.on_answer(*answer);
    }
    if (const auto* window = std::get_if<protocol::FileWindow>(&message)) {
      granted[window->id] = std::max(granted[window->id], window->limit);
      sender.on_window(*window);
    }
    if (const auto* result = std::get_if<protocol::FileResult>(&message)) sender.on_result(*result);
    if (const auto* cancel = std::get_if<protocol::FileCancel>(&message)) sender.on_cancel(*cancel);
  }

  std::vector<std::string> offers_seen() const {
    std::vector<std::string> names;
    for (const auto& event : to_sender.events_of("file_offered")) names.push_back(event["name"]);
    return names;
  }
};

TEST(FileSender, FilesFromPathsAndMadeUpBytesArriveWhole) {
  Pair pair;
  const std::size_t sizes[] = {0, 1, kChunk + 1, 9 * 1024 * 1024 + 7};
  std::vector<std::pair<std::string, Bytes>> expected;
  for (const std::size_t size : sizes) {
    const std::string name = "file of " + std::to_string(size) + " bytes.bin";
    expected.emplace_back(name, patterned(size, static_cast<unsigned>(size)));
    pair.add_file(name, expected.back().second);
  }
  for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{300001}}) {
    auto source = FileSource::generated(size);
    const std::string name = "made up " + std::to_string(size) + ".bin";
    const std::uint32_t id = pair.sender.add(name, source);
    pair.sender.hashed(id, source.digest());
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    expected.emplace_back(name, bytes);
  }
  pair.run();
  for (const auto& [name, bytes] : expected) EXPECT_EQ(testing::read_file(pair.folder.path() / name), bytes) << name;
  EXPECT_EQ(names_in(pair.folder.path()).size(), expected.size());
  EXPECT_EQ(pair.to_receiver.events_of("file_delivered").size(), expected.size());
  EXPECT_TRUE(pair.to_receiver.events_of("file_failed").empty());
}

TEST(FileSender, TheWindowBoundsWhatIsUnacknowledged) {
  // A window of a chunk and 100 bytes: asked for chunks with nothing coming back, the sender
  // gives exactly the window (the second chunk cut at the limit) and then waits.
  const std::uint64_t window = kChunk + 100;
  Pair pair(window);
  const Bytes bytes = patterned(64 * kChunk - 3);
  pair.add_file("narrow.bin", bytes);
  for (const auto& offer : pair.to_receiver.take()) pair.deliver_to_receiver(offer);
  for (const auto& answer : pair.to_sender.take()) pair.deliver_to_sender(answer);
  std::vector<Bytes> pulled;
  while (auto message = pair.sender.next_message()) pulled.push_back(*message);
  ASSERT_EQ(pulled.size(), 2u);
  EXPECT_EQ(protocol::parse_file_chunk(pulled[0])->data.size(), kChunk);
  EXPECT_EQ(protocol::parse_file_chunk(pulled[1])->offset, kChunk);
  EXPECT_EQ(protocol::parse_file_chunk(pulled[1])->data.size(), 100u);

  // Carried on with every grant in between (run() fails on any chunk past what was granted),
  // the file arrives whole.
  for (const auto& chunk : pulled) pair.deliver_to_receiver(*protocol::parse_file_message(chunk));
  pair.run();
  EXPECT_EQ(testing::read_file(pair.folder.path() / "narrow.bin"), bytes);
}

TEST(FileSender, EachFaultEndsAsTheProtocolSays) {
  const Bytes bytes = patterned(5 * kChunk + 99);
  struct Case {
    const char* what;
    SendFaults faults;
    const char* sender_event;  // what the sender hears of it
    FileCode code;
  };
  const Case cases[] = {
      {"a corrupted chunk", {.corrupt_chunk = 2}, "file_failed", FileCode::hash_mismatch},
      {"a skipped chunk", {.skip_chunk = 1}, "file_cancelled", FileCode::out_of_order},
      {"bytes beyond the announced size", {.extra_bytes = 10}, "file_cancelled", FileCode::size_mismatch},
      {"an end before the last byte", {.missing_bytes = 1}, "file_failed", FileCode::size_mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair;
    pair.add_file("faulty.bin", bytes, c.faults);
    pair.run();
    const auto heard = pair.to_receiver.events_of(c.sender_event);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0]["code"], static_cast<unsigned>(c.code));
    EXPECT_TRUE(names_in(pair.folder.path()).empty());
    EXPECT_TRUE(pair.to_receiver.events_of("file_delivered").empty());
  }
}

TEST(FileSender, AFileThatShrinksAfterItWasHashedIsCancelledWithReadError) {
  Pair pair;
  const Bytes bytes = patterned(3 * kChunk);
  const std::uint32_t id = pair.add_file("shrinking.bin", bytes);
  std::filesystem::resize_file(pair.sources.path() / "shrinking.bin", kChunk + 10);
  pair.run();
  const auto cancelled = pair.to_receiver.events_of("file_cancelled");
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0]["id"], id);
  EXPECT_EQ(cancelled[0]["by"], "agent");
  EXPECT_EQ(cancelled[0]["code"], static_cast<unsigned>(FileCode::read_error));
  EXPECT_EQ(pair.to_sender.events_of("file_cancelled").at(0)["by"], "viewer");  // the receiver heard it
  EXPECT_TRUE(names_in(pair.folder.path()).empty());

  // A source that cannot be read through at all is never offered.
  const std::uint32_t unreadable = pair.sender.add("gone.bin", FileSource::generated(10));
  pair.sender.hashed(unreadable, std::nullopt);
  pair.run();
  EXPECT_EQ(pair.to_receiver.events_of("file_failed").at(0)["code"], static_cast<unsigned>(FileCode::read_error));
  EXPECT_EQ(pair.offers_seen(), std::vector<std::string>{"shrinking.bin"});
}

TEST(FileSender, ADropOfManyFilesKeeps32OffersOpenAndMovesOneFileAtATime) {
  Pair pair;
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 40; ++i) {
    ids.push_back(pair.add_file("many-" + std::to_string(i) + ".bin", patterned(2 * kChunk + 1, i)));
  }
  EXPECT_EQ(pair.to_receiver.sent.size(), FileSender::kMostOpenOffers);  // the other 8 wait
  pair.run();
  EXPECT_EQ(names_in(pair.folder.path()).size(), 40u);
  EXPECT_TRUE(std::is_sorted(pair.chunk_order.begin(), pair.chunk_order.end()));
  EXPECT_EQ(pair.chunk_order.size(), 40u * 3);
}

TEST(FileSender, DeclinedAndStalledTransfers) {
  Pair pair;
  pair.receiver_controls.refuse_offers = true;
  pair.add_file("unwanted.bin", patterned(100));
  pair.run();
  const auto answered = pair.to_receiver.events_of("file_answered");
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0]["accepted"], false);
  EXPECT_EQ(answered[0]["code"], static_cast<unsigned>(FileCode::declined));

  pair.receiver_controls.refuse_offers = false;
  pair.sender_controls.stall_sending = true;
  const Bytes bytes = patterned(3 * kChunk);
  pair.add_file("held.bin", bytes);
  pair.run();
  EXPECT_TRUE(pair.chunk_order.empty());  // accepted, and not a byte sent
  EXPECT_EQ(pair.sender.describe()["outgoing"].back()["state"], "moving");

  pair.sender_controls.stall_sending = false;
  pair.run();
  EXPECT_EQ(testing::read_file(pair.folder.path() / "held.bin"), bytes);
  EXPECT_EQ(names_in(pair.folder.path()), std::vector<std::string>{"held.bin"});

  // The sender's own cancel reaches the receiver, which deletes what it had.
  pair.sender_controls.stall_sending = true;
  const std::uint32_t id = pair.add_file("stopped.bin", bytes);
  pair.run();
  pair.sender_controls.stall_sending = false;
  const auto first_chunk = pair.sender.next_message();
  ASSERT_TRUE(first_chunk);
  pair.deliver_to_receiver(*protocol::parse_file_message(*first_chunk));
  EXPECT_TRUE(pair.sender.cancel(id));
  pair.run();
  EXPECT_EQ(pair.to_sender.events_of("file_cancelled").back()["id"], id);
  EXPECT_EQ(names_in(pair.folder.path()), std::vector<std::string>{"held.bin"});
  EXPECT_FALSE(pair.sender.cancel(id));
}

}  // namespace
}  // namespace kelvane_demo::agent::files
