#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kelvane_viewer_lib::recording {

// Why recordings cannot be written into `folder`, in words for the user, or nothing when they
// can: it must be a full path of an existing folder in which a file can be made.
std::optional<std::string> check_recordings_folder(const std::filesystem::path& folder);

}  // namespace kelvane_viewer_lib::recording
