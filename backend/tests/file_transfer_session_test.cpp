// Files both ways between the viewer and the demo agent over the demo server: real files on disk,
// the agent's real folder and ours, its faults (a damaged chunk, more or fewer bytes than
// offered, stalls), cancels from either side, a dropped connection, a full disk (a 1 MiB tmpfs),
// and agents that do not take part (version 1, version 2 with file transfer off).
#include "commands/recording.h"
#include "commands/stream.h"
#include "commands/transfer.h"
#include "protocol/file_transfer_name.h"
#include "session/session_state.h"
#include "support/command_runner.h"
#include "support/condition_wait.h"
#include "support/demo_agent_online.h"
#include "support/demo_server_process.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <sys/mount.h>

namespace kelvane_viewer_lib {
namespace {

using test_support::run_command;
using test_support::poll_until;
using test_support::wait_for;
namespace ft = commands::file_transfer;
namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string made_up_bytes(std::size_t size) {  // as the agent makes them: byte i is i mod 251
  std::string bytes(size, '\0');
  // The period 251 shares no factor with a power of two, so a block lost or moved by such a length
  // changes the bytes: byte 65536 is 25, where a repeat of the start would give 0.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// A path that cannot be opened reads as an empty string, just like an empty file, so whether a
// file exists has to be checked separately.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& bytes) {
  // The stream is a temporary, closed at the end of the statement, so the bytes have been handed
  // to the file system before the function returns. An existing file is replaced.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Files in a folder, without the ones still being written.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> found;
  // Every entry is taken, names with a leading dot included. The tests rely on this to notice a
  // temporary file that was left behind.
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
  // Directory iteration has no defined order; sorting gives callers a steady one.
  std::sort(found.begin(), found.end());
  return found;
}

// One viewer connected to its own demo server and agent. The constructor returns only when both
// sides have settled the protocol version, so a test can start transfers at once.
struct Session {
  explicit Session(std::vector<std::string> extra = {}) : server(flags(extra)) {
    token = server.login();
    EXPECT_TRUE(test_support::wait_for_demo_agent(server, token));
    session_id = server.create_session(token);
    commands::recording::set_default_folder(received.path().string());
    // The limit is set without naming a session, so each new one puts 4 GiB back; otherwise the 10
    // bytes that one test sets could carry over into the next.
    run_command(ft::set_file_size_limit(4.0 * 1024 * 1024 * 1024));
    auto started = run_command(commands::stream::start_stream(state, server.url(), token, session_id));
    EXPECT_TRUE(started.ok) << started.error;
    wait_for("the agent's answer to the version offer", [&] {
      // Both ends must be ready: the agent has a version and the viewer no longer reports "Not
      // connected". The empty list offers nothing, so it can be repeated as a probe. Any other
      // error also ends the wait, which lets agents without file transfer through.
      return server.request("GET", "/test/state").json().value("agent_protocol_version", 0) != 0 &&
             run_command(ft::send_files(state, Json::array())).error != "Not connected";
    });
  }
  // The stream stops while the state, the server and the folders still exist, since members are
  // destroyed only after this body.
  ~Session() { run_command(commands::stream::stop_stream(state)); }

  // Called while `server` is being initialised, so it may use only members declared before it,
  // here agent_folder. The extra flags come last.
  std::vector<std::string> flags(const std::vector<std::string>& extra) {
    auto all = testing::DemoServerProcess::test_flags();
    all.insert(all.end(), {"--receive-folder", agent_folder.path().string()});
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  Json control(const std::string& target, const Json& body) {
    auto reply = server.request("POST", target, body.dump());
    EXPECT_EQ(reply.status, 200u) << target << ": " << reply.body;
    return reply.json();
  }
  Json transfers() { return run_command(ft::get_transfers(state)).value; }
  // Gives a null JSON value for an id the viewer does not list yet, which is why the waits test
  // is_object() before they look at the state.
  Json transfer(std::uint32_t id) {
    for (const auto& entry : transfers()) {
      if (entry["id"] == id) return entry;
    }
    return nullptr;
  }
  // Waits until the transfer has ended, and answers its record.
  Json ended(std::uint32_t id) {
    // Filled by the polling lambda, so the record returned is the very one that met the condition,
    // not a later reading.
    Json last;
    wait_for("transfer " + std::to_string(id) + " to end", [&] {
      last = transfer(id);
      return last.is_object() && (last["state"] == "done" || last["state"] == "failed" || last["state"] == "cancelled");
    }, std::chrono::seconds(120));
    return last;
  }
  // Polling can miss a state that passes quickly. Use it for states that hold, such as "offered"
  // before an answer or "moving" while the agent stalls.
  Json wait_state(std::uint32_t id, const std::string& wanted) {
    Json last;
    wait_for("transfer " + std::to_string(id) + " to be " + wanted, [&] {
      last = transfer(id);
      return last.is_object() && last["state"] == wanted;
    });
    return last;
  }
  // The ids are expected in the order of the paths; callers pair ids[i] with paths[i].
  std::vector<std::uint32_t> send(const std::vector<fs::path>& paths) {
    Json list = Json::array();
    for (const auto& path : paths) list.push_back(path.string());
    auto outcome = run_command(ft::send_files(state, list));
    EXPECT_TRUE(outcome.ok) << outcome.error;
    return outcome.value.get<std::vector<std::uint32_t>>();
  }
  // The agent offers a file; its id once the viewer holds the offer.
  std::uint32_t agent_offers(const Json& body) {
    // The control reply carries the id before the offer has necessarily reached the viewer, so
    // answering straight away could meet an unknown transfer. An offer the viewer declines by
    // itself does not stay "offered", so it must not go through here.
    const auto id = control("/test/agent/files/send", body)["id"].get<std::uint32_t>();
    wait_state(id, "offered");
    return id;
  }

  // The order of these members matters: agent_folder must exist before `server`, whose flags
  // contain its path. Destruction runs backwards, so the state and the server go before the
  // folders they use.
  testing::TemporaryFolder agent_folder;
  testing::TemporaryFolder received;
  testing::TemporaryFolder outbox;
  testing::DemoServerProcess server;
  session::SessionState state;
  std::string token;
  std::string session_id;
};

TEST(FileTransferSession, TheViewersFilesArriveWholeUnderSafeNamesOneAfterAnother) {
  Session session;
  struct Case {
    std::string name;
    std::size_t size;
  };
  // Empty, one byte, odd sizes, past one window (4 MiB), and names that try to leave the folder.
  const std::vector<Case> cases{{"empty.txt", 0},
                                {"one.bin", 1},
                                {"odd size.dat", 65536 + 7},
                                {"..\\..\\.ssh\\authorized_keys", 1000},
                                {"..", 3},
                                {"CON.txt", 5},
                                {"large.bin", 5 * 1024 * 1024 + 3}};
  std::vector<fs::path> paths;
  for (const auto& c : cases) {
    // On this platform a backslash is an ordinary character, so the name with backslashes is a
    // single file in the outbox and reaches the viewer whole.
    paths.push_back(session.outbox.path() / c.name);
    write_file(paths.back(), made_up_bytes(c.size));
  }
  // Index 4 is the ".." entry of `cases`; moving the entries means changing this index too. The
  // size stays 3.
  paths[4] = session.outbox.path() / "dots";  // ".." cannot be a file here; it stays a name below
  write_file(paths[4], made_up_bytes(3));
  const auto ids = session.send(paths);
  ASSERT_EQ(ids.size(), cases.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto record = session.ended(ids[i]);
    EXPECT_EQ(record["state"], "done") << record.dump();
    EXPECT_EQ(record["message"], "Delivered");
    EXPECT_EQ(record["direction"], "sending");
    EXPECT_EQ(record["done"], record["size"]);
    // The expected name comes from the same function that defines safe names, so this loop checks
    // that the file landed under that name, not that the name is a good one.
    const auto name = protocol::safe_file_name(paths[i].filename().string());
    EXPECT_EQ(read_all(session.agent_folder.path() / name), read_all(paths[i])) << name;
  }
  // One file per case: no two names fell together and no partial file remains.
  EXPECT_EQ(files_in(session.agent_folder.path()).size(), cases.size());
  // Written out in full, so that one result does not depend on safe_file_name: separators become
  // underscores and the leading dots are gone.
  EXPECT_TRUE(fs::exists(session.agent_folder.path() / "_.._.ssh_authorized_keys"));
  // The agent saw them in the order offered.
  auto files = session.server.request("GET", "/test/agent/files").json();
  std::vector<std::uint32_t> saved_order;
  for (const auto& entry : files["incoming"]) saved_order.push_back(entry["id"].get<std::uint32_t>());
  EXPECT_EQ(saved_order, ids);
}

TEST(FileTransferSession, TheAgentsFilesAreHeldForAnAnswerThenSavedOrRefused) {
  Session session;
  struct Case {
    Json offer;
    bool save;
    std::string state;
    std::string message;
    std::optional<std::string> saved_name;  // and then its bytes are the made-up ones
  };
  // The order matters because all cases share one folder: the second "one.bin" must find the first
  // already saved to become "one (1).bin". The agent's list of states further down follows the
  // same order.
  const std::vector<Case> cases{
      {{{"size", 0}, {"name", "empty"}}, true, "done", "Saved as empty", "empty"},
      {{{"size", 1}, {"name", "one.bin"}}, true, "done", "Saved as one.bin", "one.bin"},
      {{{"size", 200001}, {"name", "../../.ssh/authorized_keys"}}, true, "done",
       "Saved as _.._.ssh_authorized_keys", "_.._.ssh_authorized_keys"},
      {{{"size", 5}, {"name", "one.bin"}}, true, "done", "Saved as one (1).bin", "one (1).bin"},
      {{{"size", 300}, {"name", "declined.txt"}}, false, "cancelled", "Declined", std::nullopt},
      {{{"size", 200000}, {"name", "damaged"}, {"faults", {{"corrupt_chunk", 1}}}}, true, "failed",
       "The file was damaged on the way", std::nullopt},
      {{{"size", 100}, {"name", "longer"}, {"faults", {{"extra_bytes", 10}}}}, true, "failed",
       "The file did not arrive whole", std::nullopt},
      {{{"size", 100}, {"name", "shorter"}, {"faults", {{"missing_bytes", 10}}}}, true, "failed",
       "The file did not arrive whole", std::nullopt},
      {{{"size", 200000}, {"name", "gap"}, {"faults", {{"skip_chunk", 1}}}}, true, "failed",
       "Part of the file went missing on the way", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offer.dump());
    const auto id = session.agent_offers(c.offer);
    EXPECT_EQ(session.transfer(id)["message"], "Waiting for your answer");
    // The empty folder text selects the default folder, which the session set to `received`; the
    // saved_as check below confirms it.
    auto answered = run_command(ft::answer_file_offer(session.state, id, c.save, ""));
    ASSERT_TRUE(answered.ok) << answered.error;
    const auto record = session.ended(id);
    EXPECT_EQ(record["state"], c.state) << record.dump();
    EXPECT_EQ(record["message"], c.message);
    EXPECT_EQ(record["direction"], "receiving");
    if (c.saved_name) {
      const auto path = session.received.path() / *c.saved_name;
      EXPECT_EQ(record["saved_as"], path.string());
      EXPECT_EQ(read_all(path), made_up_bytes(c.offer["size"].get<std::size_t>()));
    }
    // Nothing half-written stays: only saved files are in the folder.
    for (const auto& file : files_in(session.received.path())) {
      EXPECT_NE(file.filename().string().front(), '.') << file;
    }
  }
  // Four of the nine offers are saved; the declined one and the four with faults leave no file.
  EXPECT_EQ(files_in(session.received.path()).size(), 4u);
  // The agent learnt each outcome (it may still be ending the last one when ours has ended).
  const auto agent_view = [&] { return session.server.request("GET", "/test/agent/files").json()["outgoing"]; };
  // Polls until no entry is still "ending" or "moving", because the agent closes its side on its
  // own time.
  const Json outgoing = poll_until(agent_view, [](const auto& list) {
    for (const auto& entry : list) {
      if (entry["state"] == "ending" || entry["state"] == "moving") return false;
    }
    return true;
  });
  std::vector<std::string> agent_states;
  for (const auto& entry : outgoing) agent_states.push_back(entry["state"]);
  // The viewer records all four faults as failed, but the agent's view differs: the damaged and
  // the shorter file end as "failed", the longer one and the one with a gap as "cancelled".
  EXPECT_EQ(agent_states, (std::vector<std::string>{"delivered", "delivered", "delivered", "delivered",
                                                    "declined", "failed", "cancelled", "failed",
                                                    "cancelled"}));
  // An answer is given once; unknown ids are refused.
  EXPECT_EQ(run_command(ft::answer_file_offer(session.state, outgoing[0]["id"].get<double>(), true, "")).error,
            "This file is not waiting for an answer");
  EXPECT_EQ(run_command(ft::answer_file_offer(session.state, 12345, true, "")).error, "No such transfer");
}

TEST(FileTransferSession, AnOfferAboveTheLargestAcceptedSizeIsDeclinedWithoutAsking) {
  Session session;
  // This has to follow the construction of the session, which sets the limit to 4 GiB.
  run_command(ft::set_file_size_limit(10));
  // Sent through control() because agent_offers() would wait for "offered", and this offer goes to
  // "failed" without a question.
  const auto id = session.control("/test/agent/files/send", {{"size", 11}})["id"].get<std::uint32_t>();
  const auto record = session.ended(id);
  EXPECT_EQ(record["state"], "failed");
  EXPECT_EQ(record["message"], "The file is larger than the largest file this viewer accepts");
  EXPECT_TRUE(session.server.wait_agent_event("file_answered", 1, std::chrono::seconds(20), nullptr, session.session_id));
  // The limit is inclusive: 11 bytes are refused above, 10 are still offered and saved.
  const auto small = session.agent_offers({{"size", 10}});
  ASSERT_TRUE(run_command(ft::answer_file_offer(session.state, small, true, "")).ok);
  EXPECT_EQ(session.ended(small)["state"], "done");
}

TEST(FileTransferSession, CancelsFromEitherSideLeaveNothingBehind) {
  Session session;
  // Ours, while the agent holds back its chunks: the partial file goes.
  session.control("/test/agent/files/config", {{"stall_sending", true}, {"stall_window", true}});
  const auto incoming = session.agent_offers({{"size", 3000000}, {"name", "stopped.bin"}});
  ASSERT_TRUE(run_command(ft::answer_file_offer(session.state, incoming, true, "")).ok);
  session.wait_state(incoming, "moving");
  ASSERT_TRUE(run_command(ft::cancel_transfer(session.state, incoming)).ok);
  // Read without waiting: by the time cancel_transfer returns, the record has its final message
  // and the partial file is gone.
  EXPECT_EQ(session.transfer(incoming)["message"], "Cancelled");
  EXPECT_TRUE(files_in(session.received.path()).empty());
  EXPECT_EQ(run_command(ft::cancel_transfer(session.state, incoming)).error, "This transfer has ended");

  // Theirs, while our file waits for more window.
  const auto path = session.outbox.path() / "big.bin";
  write_file(path, made_up_bytes(6 * 1024 * 1024));
  const auto outgoing = session.send({path})[0];
  // The window is 4 MiB, so a file of 6 MiB stops with 2 MiB unsent, and `done` stays at 4194304
  // until the agent grants more.
  wait_for("the first window to be used", [&] { return session.transfer(outgoing)["done"] == 4 * 1024 * 1024; });
  session.control("/test/agent/files/cancel", {{"id", outgoing}});
  const auto record = session.ended(outgoing);
  EXPECT_EQ(record["state"], "cancelled");
  EXPECT_EQ(record["message"], "Cancelled on the other machine");
  // The agent removes its file independently of the viewer's record, so this needs a wait.
  wait_for("the agent's partial file to go", [&] { return files_in(session.agent_folder.path()).empty(); });
}

TEST(FileTransferSession, ALostConnectionEndsEveryTransferAndRemovesPartialFiles) {
  Session session;
  session.control("/test/agent/files/config", {{"stall_sending", true}, {"stall_window", true}});
  // Three transfers are set up in different stages: one arriving, one waiting for an answer and
  // one being sent. The loss of the connection must end them all in the same way.
  const auto incoming = session.agent_offers({{"size", 3000000}});
  ASSERT_TRUE(run_command(ft::answer_file_offer(session.state, incoming, true, "")).ok);
  const auto waiting = session.agent_offers({{"size", 10}});
  const auto path = session.outbox.path() / "big.bin";
  write_file(path, made_up_bytes(6 * 1024 * 1024));
  const auto outgoing = session.send({path})[0];
  wait_for("the first window to be used", [&] { return session.transfer(outgoing)["done"] == 4 * 1024 * 1024; });
  ASSERT_FALSE(files_in(session.received.path()).empty());  // the temporary file

  session.server.viewer_close("reset", session.session_id);
  for (auto id : {incoming, waiting, outgoing}) {
    const auto record = session.ended(id);
    EXPECT_EQ(record["state"], "failed");
    EXPECT_EQ(record["message"], "The connection was lost");
  }
  EXPECT_TRUE(files_in(session.received.path()).empty());
}

TEST(FileTransferSession, AFullDiskIsAnsweredWithDiskFull) {
  Session session;
  // Declared after the session, so it is destroyed first; the tmpfs has to be unmounted before
  // that, at the end of the test.
  testing::TemporaryFolder small;
  // Mounting needs privileges that many test environments lack, hence the skip instead of a
  // failure.
  if (::mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  }
  // Larger than the free space: declined at once.
  const auto too_big = session.agent_offers({{"size", 2 * 1024 * 1024}});
  ASSERT_TRUE(run_command(ft::answer_file_offer(session.state, too_big, true, small.path().string())).ok);
  auto record = session.ended(too_big);
  EXPECT_EQ(record["state"], "failed");
  EXPECT_EQ(record["message"], "The disk is full");
  // The disk fills up while the file comes: cancelled, nothing left.
  write_file(small.path() / "filler", std::string(700 * 1024, 'f'));
  const auto fills = session.agent_offers({{"size", 300 * 1024}});
  // Written between the offer and the answer: about 124 KiB are left for 300.
  write_file(small.path() / "filler2", std::string(200 * 1024, 'f'));
  ASSERT_TRUE(run_command(ft::answer_file_offer(session.state, fills, true, small.path().string())).ok);
  record = session.ended(fills);
  EXPECT_EQ(record["state"], "failed");
  EXPECT_EQ(record["message"], "The disk is full");
  EXPECT_EQ(files_in(small.path()).size(), 2u);  // the fillers only
  ::umount(small.path().c_str());
}

TEST(FileTransferSession, AgentsThatDoNotTakePartGetNoFileMessages) {
  // Each kind of agent needs a server of its own, because the flags are fixed when the server
  // starts.
  for (const auto& flags : std::vector<std::vector<std::string>>{{"--protocol", "1"}, {"--file-transfer", "off"}}) {
    SCOPED_TRACE(flags[0]);
    Session session(flags);
    testing::TemporaryFolder outbox;
    write_file(outbox.path() / "a.txt", "a");
    EXPECT_EQ(run_command(ft::send_files(session.state, Json::array({(outbox.path() / "a.txt").string()}))).error,
              "This machine cannot receive files");
    EXPECT_EQ(session.transfers(), Json::array());
    // The agent's side refuses as well: asking it to offer a file gives status 409.
    EXPECT_EQ(session.server.request("POST", "/test/agent/files/send", R"({"size":1})").status, 409u);
  }
}

TEST(FileTransferSession, SendFilesRefusesWhatCannotBeReadAndOffersNothing) {
  Session session;
  const auto present = session.outbox.path() / "present.txt";
  write_file(present, "x");
  const auto missing = session.outbox.path() / "missing.txt";
  // The readable file comes first on purpose. One bad path refuses the whole list, and the empty
  // transfer list at the end shows that present.txt was not offered either.
  auto outcome = run_command(ft::send_files(session.state, Json::array({present.string(), missing.string()})));
  EXPECT_EQ(outcome.error, "Cannot send " + missing.string() + ": No such file or directory");
  outcome = run_command(ft::send_files(session.state, Json::array({session.outbox.path().string()})));
  EXPECT_EQ(outcome.error, "Cannot send " + session.outbox.path().string() + ": not a file");
  EXPECT_EQ(run_command(ft::send_files(session.state, Json::array({1}))).error, "Each path must be a text");
  EXPECT_EQ(session.transfers(), Json::array());
}

}  // namespace
}  // namespace kelvane_viewer_lib
