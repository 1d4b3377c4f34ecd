#include "recording/file_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kelvane_viewer_lib::recording {
namespace {

// Enough for any folder a person keeps; past it something else is wrong.
constexpr int kMostNumbers = 1000;

std::string system_error(int error) { return std::strerror(error); }

// Renames without replacing: 0, or the errno (EEXIST when `to` is taken).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  // A file system without RENAME_NOREPLACE: a hard link fails on an existing name too.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return 0;
  }
  const int link_error = errno;
  if (link_error != EPERM && link_error != ENOTSUP) return link_error;
  // Neither (e.g. FAT): check, then rename; only another writer in the same instant could lose.
  std::error_code ignored;
  if (std::filesystem::exists(to, ignored)) return EEXIST;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string recording_file_name(std::chrono::system_clock::time_point when) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::strftime(text, sizeof text, "kelvane-%Y-%m-%dT%H-%M-%S.mp4", &utc);
  return text;
}

std::string numbered_name(const std::string& name, int number) {
  if (number <= 1) return name;
  const auto dot = name.rfind('.');
  const std::string suffix = "-" + std::to_string(number);
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

std::variant<std::filesystem::path, std::string> create_part_file(
    const std::filesystem::path& folder, const std::string& name) {
  for (int number = 1; number <= kMostNumbers; ++number) {
    const std::filesystem::path path = folder / (numbered_name(name, number) + ".part");
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor >= 0) {
      close(descriptor);
      return path;
    }
    if (errno != EEXIST) return system_error(errno);
  }
  return "no free file name in " + folder.string();
}

std::variant<std::filesystem::path, std::string> rename_without_replacing(
    const std::filesystem::path& from, const std::string& name) {
  const std::filesystem::path folder = from.parent_path();
  for (int number = 1; number <= kMostNumbers; ++number) {
    const std::filesystem::path to = folder / numbered_name(name, number);
    const int error = rename_no_replace(from, to);
    if (error == 0) return to;
    if (error != EEXIST) return system_error(error);
  }
  return "no free file name in " + folder.string();
}

}  // namespace kelvane_viewer_lib::recording
