// The demo agent's receiving side of file transfer, driven message by message with real files
// in a temporary folder: files of every size saved under their safe names, names that try to
// leave the folder, clashes, and every fault the protocol names (a corrupted chunk, more or fewer
// bytes than announced, a chunk out of order or past the window, a cancel, a failing write, the
// connection ending), each of which leaves nothing behind.
#include "agent/files/file_receiver.h"
#include "support/file_transfer_peer.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/resource.h>

namespace kelvane_demo::agent::files {
namespace {

using kelvane_viewer_lib::testing::TemporaryFolder;
using testing::Bytes;
using testing::CollectingOutput;
using testing::names_in;
using testing::patterned;
using testing::sha256_of;

constexpr std::uint64_t kWindow = 4 * 1024 * 1024;
constexpr std::size_t kChunk = protocol::kLargestFileChunk;

// A receiver saving into "inbox" inside a temporary folder of its own, so that anything written
// beside the inbox shows; and a well-behaved viewer that sends files to it.
struct Inbox {
  TemporaryFolder parent;
  std::filesystem::path folder = parent.path() / "inbox";
  FileControls controls;
  CollectingOutput output;
  std::unique_ptr<FileReceiver> receiver;

  explicit Inbox(ReceiverSettings settings = {}, bool with_folder = true) {
    std::filesystem::create_directory(folder);
    if (with_folder) settings.folder = folder;
    receiver = std::make_unique<FileReceiver>(settings, controls, output);
  }

  // The receiver's one answer to an offer of `bytes` as `name`.
  protocol::FileAnswer offer(std::uint32_t id, std::string name, const Bytes& bytes) {
    receiver->on_offer({.id = id, .size = bytes.size(), .sha256 = sha256_of(bytes), .name = std::move(name)});
    auto said = output.take();
    EXPECT_EQ(said.size(), 1u);
    if (said.size() != 1 || !std::holds_alternative<protocol::FileAnswer>(said[0])) return {};
    return std::get<protocol::FileAnswer>(said[0]);
  }

  // Sends bytes [from, to) of `bytes` in chunks of at most 64 KiB, never past the limit granted:
  // the windows the receiver sends move `limit`. False when the window does not open in time
  // (a stalled receiver) or the receiver said something else.
  bool send_chunks(std::uint32_t id, const Bytes& bytes, std::uint64_t& limit, std::size_t from, std::size_t to) {
    for (std::size_t offset = from; offset < to;) {
      const std::size_t length = std::min(kChunk, to - offset);
      if (offset + length > limit) return false;
      receiver->on_chunk({.id = id, .offset = offset, .data = std::span(bytes).subspan(offset, length)});
      offset += length;
      for (const auto& message : output.take()) {
        const auto* window = std::get_if<protocol::FileWindow>(&message);
        if (window == nullptr) return false;
        EXPECT_EQ(window->id, id);
        EXPECT_EQ(window->received, offset);
        EXPECT_EQ(window->limit, offset + kWindow);  // the whole window again, beyond what was taken
        EXPECT_GT(window->limit, limit);
        limit = window->limit;
      }
    }
    return true;
  }

  // The receiver's result for the end of transfer `id`.
  std::optional<protocol::FileResult> end(std::uint32_t id) {
    receiver->on_end({.id = id});
    auto said = output.take();
    if (said.size() != 1 || !std::holds_alternative<protocol::FileResult>(said[0])) return std::nullopt;
    return std::get<protocol::FileResult>(said[0]);
  }

  // Offers, sends and ends a whole file: the result.
  std::optional<protocol::FileResult> deliver(std::uint32_t id, const std::string& name, const Bytes& bytes) {
    const auto answer = offer(id, name, bytes);
    if (!answer.accepted()) return std::nullopt;
    std::uint64_t limit = answer.limit;
    if (!send_chunks(id, bytes, limit, 0, bytes.size())) return std::nullopt;
    return end(id);
  }
};

TEST(FileReceiver, SavesFilesOfEverySizeUnderTheirNames) {
  struct Case {
    std::string name;
    std::size_t size;
  };
  const Case cases[] = {
      {"empty.txt", 0},
      {"one byte.bin", 1},
      {"just under a chunk.bin", kChunk - 1},
      {"one chunk.bin", kChunk},
      {"just over a chunk.bin", kChunk + 1},
      {"three windows and an odd tail.bin", 3 * kWindow + 12345},
  };
  Inbox inbox;
  std::uint32_t id = 1;
  std::vector<std::string> expected_names;
  for (const auto& c : cases) {
    const Bytes bytes = patterned(c.size, id);
    const auto answer = inbox.offer(id, c.name, bytes);
    EXPECT_TRUE(answer.accepted()) << c.name;
    EXPECT_EQ(answer.limit, kWindow) << c.name;
    std::uint64_t limit = answer.limit;
    ASSERT_TRUE(inbox.send_chunks(id, bytes, limit, 0, bytes.size())) << c.name;
    const auto result = inbox.end(id);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->code, FileCode::ok) << c.name;
    EXPECT_EQ(testing::read_file(inbox.folder / c.name), bytes) << c.name;
    expected_names.push_back(c.name);
    ++id;
  }
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(names_in(inbox.folder), expected_names);  // no temporary file left
  const auto saved = inbox.output.events_of("file_saved");
  ASSERT_EQ(saved.size(), std::size(cases));
  EXPECT_EQ(saved.back()["size"], 3 * kWindow + 12345);
  EXPECT_EQ(saved.back()["name"], "three windows and an odd tail.bin");
}

TEST(FileReceiver, NamesThatTryToLeaveTheFolderStayInIt) {
  struct Case {
    std::string offered;
    std::string saved;
  };
  const Case cases[] = {
      {"../escape.txt", "_escape.txt"},
      {"../../../../../../tmp/abs", "_.._.._.._.._.._tmp_abs"},
      {"/etc/passwd", "_etc_passwd"},
      {"..\\..\\windows.ini", "_.._windows.ini"},
      {".hidden", "hidden"},
      {"..", "file"},
      {"line\nbreak.txt", "line_break.txt"},
      {"nul.txt", "_nul.txt"},
  };
  Inbox inbox;
  std::uint32_t id = 1;
  for (const auto& c : cases) {
    const Bytes bytes = patterned(100, id);
    const auto result = inbox.deliver(id++, c.offered, bytes);
    ASSERT_TRUE(result) << c.offered;
    EXPECT_EQ(result->code, FileCode::ok) << c.offered;
    EXPECT_EQ(testing::read_file(inbox.folder / c.saved), bytes) << c.offered;
  }
  EXPECT_EQ(names_in(inbox.parent.path()), std::vector<std::string>{"inbox"});
  EXPECT_EQ(names_in(inbox.folder).size(), std::size(cases));
}

TEST(FileReceiver, ATakenNameGetsTheNextNumberAndTheOldFileStays) {
  Inbox inbox;
  const Bytes old_bytes = patterned(10, 99);
  testing::write_file(inbox.folder / "report.pdf", old_bytes);
  std::uint32_t id = 1;
  for (const char* expected : {"report (1).pdf", "report (2).pdf", "report (3).pdf"}) {
    const Bytes bytes = patterned(20, id);
    const auto result = inbox.deliver(id++, "report.pdf", bytes);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, FileCode::ok);
    EXPECT_EQ(testing::read_file(inbox.folder / expected), bytes) << expected;
  }
  EXPECT_EQ(testing::read_file(inbox.folder / "report.pdf"), old_bytes);
  EXPECT_EQ(inbox.output.events_of("file_saved").back()["name"], "report (3).pdf");
}

TEST(FileReceiver, FaultsEndTheTransferAndLeaveNothingBehind) {
  // A 200 000-byte file (four chunks, the last one short) that goes wrong in one way each.
  const Bytes bytes = patterned(200000);
  struct Case {
    const char* what;
    ReceiverSettings settings;
    // Plays the viewer's side after the offer was accepted with `limit`.
    std::function<void(Inbox&, std::uint64_t limit)> play;
    // What the receiver says at the end of it: a cancel or a result with this code, or nothing.
    enum class Says { cancel, result, nothing } says;
    FileCode code;
  };
  const Case cases[] = {
      {"a corrupted chunk", {},
       [&](Inbox& inbox, std::uint64_t limit) {
         Bytes corrupted = bytes;
         corrupted[kChunk + 5] ^= 0x01;
         ASSERT_TRUE(inbox.send_chunks(1, corrupted, limit, 0, corrupted.size()));
         inbox.receiver->on_end({.id = 1});
       },
       Case::Says::result, FileCode::hash_mismatch},
      {"more bytes than announced", {},
       [&](Inbox& inbox, std::uint64_t limit) {
         Bytes longer = bytes;
         longer.resize(bytes.size() + 10, 0x42);
         ASSERT_TRUE(inbox.send_chunks(1, longer, limit, 0, 3 * kChunk));
         inbox.receiver->on_chunk({.id = 1, .offset = 3 * kChunk, .data = std::span(longer).subspan(3 * kChunk)});
       },
       Case::Says::cancel, FileCode::size_mismatch},
      {"fewer bytes than announced, then the end", {},
       [&](Inbox& inbox, std::uint64_t limit) {
         ASSERT_TRUE(inbox.send_chunks(1, bytes, limit, 0, bytes.size() - 1));
         inbox.receiver->on_end({.id = 1});
       },
       Case::Says::result, FileCode::size_mismatch},
      {"a chunk that went missing", {},
       [&](Inbox& inbox, std::uint64_t limit) {
         ASSERT_TRUE(inbox.send_chunks(1, bytes, limit, 0, kChunk));
         inbox.receiver->on_chunk({.id = 1, .offset = 2 * kChunk, .data = std::span(bytes).subspan(2 * kChunk, kChunk)});
       },
       Case::Says::cancel, FileCode::out_of_order},
      {"a chunk sent twice", {},
       [&](Inbox& inbox, std::uint64_t limit) {
         ASSERT_TRUE(inbox.send_chunks(1, bytes, limit, 0, kChunk));
         inbox.receiver->on_chunk({.id = 1, .offset = 0, .data = std::span(bytes).first(kChunk)});
       },
       Case::Says::cancel, FileCode::out_of_order},
      {"a chunk past the window", {.folder = {}, .window = kChunk, .most_open = 32},
       [&](Inbox& inbox, std::uint64_t limit) {
         EXPECT_EQ(limit, kChunk);
         inbox.controls.stall_window = true;  // no more window after the first
         ASSERT_TRUE(inbox.send_chunks(1, bytes, limit, 0, kChunk));
         inbox.receiver->on_chunk({.id = 1, .offset = kChunk, .data = std::span(bytes).subspan(kChunk, 1)});
       },
       Case::Says::cancel, FileCode::window_exceeded},
      {"the viewer cancels", {},
       [&](Inbox& inbox, std::uint64_t limit) {
         ASSERT_TRUE(inbox.send_chunks(1, bytes, limit, 0, 2 * kChunk));
         inbox.receiver->on_cancel({.id = 1, .code = FileCode::cancelled});
       },
       Case::Says::nothing, FileCode::cancelled},
      {"the connection ends", {},
       [&](Inbox& inbox, std::uint64_t limit) {
         ASSERT_TRUE(inbox.send_chunks(1, bytes, limit, 0, 2 * kChunk));
         inbox.receiver->close();
       },
       Case::Says::nothing, FileCode::ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Inbox inbox(c.settings);
    const auto answer = inbox.offer(1, "victim.bin", bytes);
    ASSERT_TRUE(answer.accepted());
    c.play(inbox, answer.limit);
    const auto said = inbox.output.take();
    switch (c.says) {
      case Case::Says::cancel:
        ASSERT_EQ(said.size(), 1u);
        ASSERT_TRUE(std::holds_alternative<protocol::FileCancel>(said[0]));
        EXPECT_EQ(std::get<protocol::FileCancel>(said[0]), (protocol::FileCancel{.id = 1, .code = c.code}));
        EXPECT_EQ(inbox.output.events_of("file_cancelled").at(0)["by"], "agent");
        break;
      case Case::Says::result:
        ASSERT_EQ(said.size(), 1u);
        ASSERT_TRUE(std::holds_alternative<protocol::FileResult>(said[0]));
        EXPECT_EQ(std::get<protocol::FileResult>(said[0]), (protocol::FileResult{.id = 1, .code = c.code}));
        EXPECT_EQ(inbox.output.events_of("file_failed").at(0)["code"], static_cast<unsigned>(c.code));
        break;
      case Case::Says::nothing:
        EXPECT_TRUE(said.empty());
        break;
    }
    EXPECT_TRUE(names_in(inbox.folder).empty());
    EXPECT_TRUE(inbox.output.events_of("file_saved").empty());
    // Whatever comes after for the transfer is for an id it no longer knows: ignored, unanswered.
    inbox.receiver->on_chunk({.id = 1, .offset = 0, .data = std::span(bytes).first(10)});
    inbox.receiver->on_end({.id = 1});
    EXPECT_TRUE(inbox.output.take().empty());
    EXPECT_EQ(inbox.receiver->describe()["ignored"], 2);
  }
}

TEST(FileReceiver, AWriteThatFailsCancelsWithWriteError) {
  // A real failing write: files may not grow past 100 000 bytes in this process for a moment.
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  Inbox inbox;
  const Bytes bytes = patterned(200000);
  const auto answer = inbox.offer(1, "too big for the limit.bin", bytes);
  inbox.receiver->on_chunk({.id = 1, .offset = 0, .data = std::span(bytes).first(kChunk)});
  inbox.receiver->on_chunk({.id = 1, .offset = kChunk, .data = std::span(bytes).subspan(kChunk, kChunk)});
  const auto said = inbox.output.take();

  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(answer.accepted());
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(std::get<protocol::FileCancel>(said[0]), (protocol::FileCancel{.id = 1, .code = FileCode::write_error}));
  EXPECT_TRUE(names_in(inbox.folder).empty());
}

TEST(FileReceiver, DeclinesWhatItCannotTake) {
  const Bytes bytes = patterned(1000);
  struct Case {
    const char* what;
    bool with_folder;
    bool refuse;
    std::uint64_t size;
    FileCode code;
  };
  const Case cases[] = {
      {"no folder given at start", false, false, bytes.size(), FileCode::not_accepting_files},
      {"told to refuse", true, true, bytes.size(), FileCode::declined},
      {"larger than the free space", true, false, protocol::kLargestFileSize, FileCode::disk_full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Inbox inbox({}, c.with_folder);
    inbox.controls.refuse_offers = c.refuse;
    inbox.receiver->on_offer({.id = 5, .size = c.size, .sha256 = sha256_of(bytes), .name = "a.bin"});
    const auto said = inbox.output.take();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(std::get<protocol::FileAnswer>(said[0]), (protocol::FileAnswer{.id = 5, .code = c.code, .limit = 0}));
    // A declined id is forgotten: its chunks are ignored.
    inbox.receiver->on_chunk({.id = 5, .offset = 0, .data = bytes});
    EXPECT_TRUE(inbox.output.take().empty());
    EXPECT_TRUE(names_in(inbox.folder).empty());
  }

  // Too many open at once: the third is busy, and once one ends there is room again.
  Inbox inbox({.folder = {}, .window = kWindow, .most_open = 2});
  EXPECT_TRUE(inbox.offer(1, "a", bytes).accepted());
  EXPECT_TRUE(inbox.offer(2, "b", bytes).accepted());
  EXPECT_EQ(inbox.offer(3, "c", bytes).code, FileCode::busy);
  inbox.receiver->on_cancel({.id = 1, .code = FileCode::cancelled});
  EXPECT_TRUE(inbox.offer(4, "d", bytes).accepted());
}

TEST(FileReceiver, OffersWithIdsItCannotTellApartAreIgnored) {
  Inbox inbox;
  const Bytes bytes = patterned(10);
  ASSERT_TRUE(inbox.deliver(7, "first.txt", bytes));
  const protocol::Sha256 digest = sha256_of(bytes);
  // The agent's own range, and an id used before on this connection.
  inbox.receiver->on_offer({.id = 0x80000001, .size = 10, .sha256 = digest, .name = "mine.txt"});
  inbox.receiver->on_offer({.id = 7, .size = 10, .sha256 = digest, .name = "again.txt"});
  EXPECT_TRUE(inbox.output.take().empty());
  EXPECT_EQ(inbox.output.events_of("file_ignored").size(), 2u);
  EXPECT_EQ(names_in(inbox.folder), std::vector<std::string>{"first.txt"});
}

TEST(FileReceiver, AStalledWindowOpensAgainWhenTheStallIsLifted) {
  Inbox inbox;
  inbox.controls.stall_window = true;
  const Bytes bytes = patterned(kWindow + kChunk);
  const auto answer = inbox.offer(1, "stalled.bin", bytes);
  std::uint64_t limit = answer.limit;
  ASSERT_TRUE(inbox.send_chunks(1, bytes, limit, 0, kWindow));  // the first window, used up
  EXPECT_EQ(limit, kWindow);
  EXPECT_FALSE(inbox.send_chunks(1, bytes, limit, kWindow, bytes.size()));  // nothing granted

  inbox.controls.stall_window = false;
  inbox.receiver->resume();
  const auto said = inbox.output.take();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(std::get<protocol::FileWindow>(said[0]),
            (protocol::FileWindow{.id = 1, .received = kWindow, .limit = 2 * kWindow}));
  limit = 2 * kWindow;
  ASSERT_TRUE(inbox.send_chunks(1, bytes, limit, kWindow, bytes.size()));
  EXPECT_EQ(inbox.end(1)->code, FileCode::ok);
  EXPECT_EQ(testing::read_file(inbox.folder / "stalled.bin"), bytes);
}

}  // namespace
}  // namespace kelvane_demo::agent::files
