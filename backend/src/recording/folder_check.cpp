#include "recording/folder_check.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kelvane_viewer_lib::recording {

std::optional<std::string> check_recordings_folder(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return std::string("The recordings folder must be a full path");
  std::error_code error;
  const auto status = std::filesystem::status(folder, error);
  if (!std::filesystem::exists(status))
    return "The recordings folder " + folder.string() + " does not exist";
  if (!std::filesystem::is_directory(status)) return folder.string() + " is not a folder";
  // Permission bits do not tell (a read-only file system, an administrator who may write
  // anywhere, access lists): making a file does.
  std::string probe = (folder / ".kelvane-write-check-XXXXXX").string();
  const int descriptor = mkstemp(probe.data());
  if (descriptor < 0) {
    return "The recordings folder " + folder.string() +
           " cannot be written: " + std::strerror(errno);
  }
  close(descriptor);
  unlink(probe.c_str());
  return std::nullopt;
}

}  // namespace kelvane_viewer_lib::recording
