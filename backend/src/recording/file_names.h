#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>

namespace kelvane_viewer_lib::recording {

// The file name of a recording that stops at `when`: "kelvane-2025-03-07T09-41-05.mp4" (UTC, the
// ISO 8601 extended form cut to seconds, every ':' and '.' replaced by '-').
std::string recording_file_name(std::chrono::system_clock::time_point when);

// `name` with "-{number}" before its extension ("kelvane-...-2.mp4"); `name` itself for 1.
std::string numbered_name(const std::string& name, int number);

// Creates an empty file "{name}.part" in `folder` ("{name with -2}.part", ... when taken: an
// existing file is never opened). The path, or why it could not be made.
std::variant<std::filesystem::path, std::string> create_part_file(
    const std::filesystem::path& folder, const std::string& name);

// Renames `from` to `name` in its own folder, with "-2", "-3"... before the extension when that
// name is taken; never replaces a file. The new path, or why it could not be renamed.
std::variant<std::filesystem::path, std::string> rename_without_replacing(
    const std::filesystem::path& from, const std::string& name);

}  // namespace kelvane_viewer_lib::recording
