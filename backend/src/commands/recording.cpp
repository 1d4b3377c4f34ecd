/*
 * Starts, stops and reports recordings of the stream, and picks the folder for them. Video and
 * audio messages go straight to one process-wide recorder, while commands and connection events
 * change the bookkeeping beside it under a lock. A recording belongs to the connection it was
 * started on: when that connection ends, the recording is finished in the background and the cause
 * is kept for the state query. Finishing waits for the disk, so stop and connection end do it on
 * threads of their own; only the exit path waits in place.
 */
#include "commands/recording.h"

#include "commands/key_frame_request.h"
#include "log/log.h"
#include "picture/picture_host.h"
#include "recording/recorder.h"
#include "session/parked_handler.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/logger.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kelvane_viewer_lib::commands::recording {
namespace {

namespace asio = boost::asio;
namespace rec = kelvane_viewer_lib::recording;

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::commands::recording");
  return instance;
}

// One recorder for the process, as there is one session at a time. Its own calls are thread-safe;
// the lock here keeps start, stop and the bookkeeping around them in one piece.
rec::Recorder& recorder() {
  static rec::Recorder instance;
  return instance;
}
// Guards the three variables below and is also held while the recorder starts or stops.
std::mutex bookkeeping_lock;
// Set by a successful start and cleared when the recording is stopped or its connection ends.
session::ConnectionId recorded_connection = session::kNoConnection;
bool lost_connection = false;  // the last recording ended because its connection was lost
std::uint64_t generation = 0;  // one more at each start: a late finish never ends a newer recording

// Guards the chooser and the default folder. It is not held together with bookkeeping_lock, so the
// two have no locking order to keep.
std::mutex chooser_lock;
FolderChooser folder_chooser;
std::string default_folder;

// Recording depends on the native picture. Without it, start and stop are refused and the state is
// null.
bool window_records() { return kelvane_viewer_lib::picture::picture_host() != nullptr; }


// Runs `work` on a thread of its own and resumes the caller with its result: finishing a file
// waits for the disk, which must hold up neither the pool nor the window.
template <typename Result, typename Work>
asio::awaitable<Result> off_the_pool(Work work) {
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
      [work = std::move(work)](auto handler) mutable {
        // The handler moves into the new thread with the work, and wake passes the result back to
        // the awaiting coroutine. `work` must not throw: an exception leaving a std::thread ends
        // the process.
        session::ParkedHandler<Result> parked(std::move(handler));
        std::thread([work = std::move(work), parked = std::move(parked)]() mutable {
          std::move(parked).wake(work());
        }).detach();
      },
      asio::use_awaitable);
}

nlohmann::ordered_json files_json(const std::vector<rec::RecordingFile>& files) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& file : files) {
    list.push_back({{"path", file.path.string()}, {"seconds", file.seconds}, {"bytes", file.bytes}});
  }
  return list;
}

// Idle leaves the switch instead of returning, so the function also ends in a valid text for a
// value outside the enum.
const char* state_name(rec::RecorderState state) {
  switch (state) {
    case rec::RecorderState::waiting_for_key_frame:
      return "waiting";
    case rec::RecorderState::recording:
      return "recording";
    case rec::RecorderState::idle:
      break;
  }
  return "idle";
}

// Callers hold bookkeeping_lock. An empty list means that no file came out of it, and then nothing
// is logged.
std::vector<rec::RecordingFile> finish(const char* why) {
  auto files = recorder().stop();
  if (!files.empty()) logger().info("Recording: finished ({}, {} files)", why, files.size());
  return files;
}

}  // namespace

// Tries the given folder, the default folder, Downloads under HOME, then HOME itself. With
// HOME=/home/u and no Downloads directory the result is /home/u; with HOME unset or empty it is an
// empty path.
std::filesystem::path recordings_folder(const std::string& folder) {
  if (!folder.empty()) return folder;
  {
    std::lock_guard lock(chooser_lock);
    if (!default_folder.empty()) return default_folder;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  std::error_code error;
  const auto downloads = std::filesystem::path(home) / "Downloads";
  // The error_code form does not throw; a folder that cannot be examined counts as absent and HOME
  // is used.
  return std::filesystem::is_directory(downloads, error) ? downloads : std::filesystem::path(home);
}

asio::awaitable<Outcome> start_recording(session::SessionState state, std::string folder) {
  if (!window_records()) co_return Outcome::failure(kNoWindowRecording);
  auto figures = co_await state.connection_figures();
  if (!figures) co_return Outcome::failure("Not connected");
  const auto connection = state.current_connection();
  const auto target = recordings_folder(folder);
  {
    std::lock_guard lock(bookkeeping_lock);
    // The bookkeeping changes only after the recorder has started, so a failed start leaves the
    // earlier connection, loss flag and generation as they were.
    if (auto error = recorder().start(target)) co_return Outcome::failure(*error);
    recorded_connection = connection;
    lost_connection = false;
    ++generation;
  }
  // The file starts with a key frame: version 2 asks for one now instead of waiting for the next.
  stream::spawn_key_frame_request(state, connection, figures, protocol::KeyFrameReason::unspecified);
  co_return Outcome::success(nlohmann::ordered_json{{"state", "waiting"}});
}

asio::awaitable<Outcome> stop_recording() {
  if (!window_records()) co_return Outcome::failure(kNoWindowRecording);
  if (!recorder().active()) co_return Outcome::success();
  // The lock is taken on the worker thread, because a finish already in progress may hold it for
  // as long as the disk takes. Clearing the connection makes a later connection_ended for it
  // return early.
  auto files = co_await off_the_pool<std::vector<rec::RecordingFile>>([] {
    std::lock_guard lock(bookkeeping_lock);
    recorded_connection = session::kNoConnection;
    return finish("stopped");
  });
  co_return Outcome::success(nlohmann::ordered_json{{"files", files_json(files)}});
}

asio::awaitable<Outcome> get_recording_state() {
  if (!window_records()) co_return Outcome::success();
  const auto status = recorder().status();
  bool lost = false;
  {
    std::lock_guard lock(bookkeeping_lock);
    lost = lost_connection;
  }
  nlohmann::ordered_json answer;
  answer["state"] = state_name(status.state);
  answer["writing"] = status.writing.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(status.writing.string());
  answer["seconds"] = status.seconds;
  answer["bytes"] = status.bytes;
  answer["files"] = files_json(status.finished);
  // A stop cause is given only when idle, as the loss flag is already set while the file is still
  // being finished. The recorder's own error wins over a lost connection.
  if (status.state == rec::RecorderState::idle && !status.error.empty()) {
    answer["stopped"] = {{"cause", "failed"}, {"text", status.error}};
  } else if (status.state == rec::RecorderState::idle && lost) {
    answer["stopped"] = {{"cause", "connection_lost"}, {"text", "Recording stopped: the connection was lost"}};
  } else {
    answer["stopped"] = nullptr;
  }
  co_return Outcome::success(std::move(answer));
}

asio::awaitable<Outcome> choose_folder(std::string current) {
  FolderChooser chooser;
  {
    std::lock_guard lock(chooser_lock);
    // Copied so that the chooser runs without the lock; a dialog may stay open for long, and
    // installing another chooser must not wait for it.
    chooser = folder_chooser;
  }
  if (!chooser) co_return Outcome::failure(kNoFolderChooser);
  auto picked = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<std::string>)>(
      [&chooser, current = std::move(current)](auto handler) mutable {
        // Shared ownership makes the callback copyable although it carries the handler. The wake
        // uses the handler up, so the chooser must call back only once.
        auto parked = std::make_shared<session::ParkedHandler<std::optional<std::string>>>(std::move(handler));
        chooser(std::move(current), [parked](std::optional<std::string> folder) {
          std::move(*parked).wake(std::move(folder));
        });
      },
      asio::use_awaitable);
  // No folder picked is a normal result and is answered with null.
  if (!picked) co_return Outcome::success();
  co_return Outcome::success(*picked);
}

void install_folder_chooser(FolderChooser chooser) {
  std::lock_guard lock(chooser_lock);
  folder_chooser = std::move(chooser);
}

void set_default_folder(std::string folder) {
  std::lock_guard lock(chooser_lock);
  default_folder = std::move(folder);
}

void record_video(std::span<const std::uint8_t> message, std::chrono::steady_clock::time_point received) {
  // Runs for every message, so without a recording it costs one check and takes no bookkeeping
  // lock.
  if (recorder().active()) recorder().video(message, received);
}

void record_audio(std::span<const std::uint8_t> message, std::chrono::steady_clock::time_point received) {
  if (recorder().active()) recorder().audio(message, received);
}

// Does nothing unless the ended connection is the one being recorded. Clearing it under the lock
// makes a second report of the same end harmless.
void connection_ended(session::ConnectionId connection, bool lost) {
  std::uint64_t ended = 0;
  {
    std::lock_guard lock(bookkeeping_lock);
    if (connection == session::kNoConnection || recorded_connection != connection) return;
    recorded_connection = session::kNoConnection;
    lost_connection = lost;
    ended = generation;
  }
  // Finished on a thread of its own: the stream reader that calls this must not wait for the disk.
  std::thread([lost, ended] {
    std::lock_guard lock(bookkeeping_lock);
    // If the recording had generation 3 and a new start made it 4 before this thread got the lock,
    // the numbers differ and the newer recording goes on.
    if (generation == ended) finish(lost ? "the connection was lost" : "the stream ended");
  }).detach();
}

// Finishes on the calling thread, since a detached thread might not be done before the process
// ends. Taking the lock also waits for a finish that is already running.
void finish_at_exit() {
  std::lock_guard lock(bookkeeping_lock);
  recorded_connection = session::kNoConnection;
  finish("the window closed");
}

}  // namespace kelvane_viewer_lib::commands::recording
