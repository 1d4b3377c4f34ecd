#pragma once

#include "commands/outcome.h"
#include "session/session_state.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace kelvane_viewer_lib::commands::recording {

inline constexpr const char* kNoWindowRecording = "No recording in this window";
inline constexpr const char* kNoFolderChooser = "No folder chooser in this window";

// start_recording: {"state": "waiting"}: the recording starts at the next key frame (asked for
// under version 2). `folder` empty: the system's downloads folder. Refused on the page path, without
// a stream, while recording, and for a folder that cannot take the file.
boost::asio::awaitable<Outcome> start_recording(session::SessionState state, std::string folder);

// stop_recording: {"files": [{"path", "seconds", "bytes"}]}, the files the recording finished; null
// when none was running.
boost::asio::awaitable<Outcome> stop_recording();

// get_recording_state: null on the page path, else {"state": "idle" | "waiting" | "recording",
// "writing", "seconds", "bytes", "files", "stopped"}; "stopped" says why a recording ended on its
// own ({"cause": "connection_lost" | "failed", "text"}), null otherwise.
boost::asio::awaitable<Outcome> get_recording_state();

// choose_folder: the folder the user picked in the system's folder chooser, or null when the
// chooser was closed without one. `current` is where it opens.
boost::asio::awaitable<Outcome> choose_folder(std::string current);

// The window's folder chooser: opens the system's chooser at `current` and calls `done` once with
// the folder picked, or nothing. Called from any thread; never waits for the user.
using FolderChooser =
    std::function<void(std::string current, std::function<void(std::optional<std::string>)> done)>;
void install_folder_chooser(FolderChooser chooser);

// Where recordings go when the page names no folder (the window sets the system's downloads
// folder; without it, $HOME/Downloads when it exists, else $HOME).
void set_default_folder(std::string folder);

// The recordings folder: `folder` when given, else the default one above. Received files are
// saved here too.
std::filesystem::path recordings_folder(const std::string& folder);

// For the stream reader, on the window's path: the messages a running recording takes. Cost nothing
// while no recording runs.
void record_video(std::span<const std::uint8_t> message, std::chrono::steady_clock::time_point received);
void record_audio(std::span<const std::uint8_t> message, std::chrono::steady_clock::time_point received);

// A connection ended: a recording of it is finished (lost: the page is told why).
void connection_ended(session::ConnectionId connection, bool lost);

// The window closed or the process ends: a running recording is finished. Waits for the disk.
void finish_at_exit();

}  // namespace kelvane_viewer_lib::commands::recording
