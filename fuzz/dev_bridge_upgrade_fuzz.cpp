// Checks arbitrary opening requests as the development bridge does before it lets one become a
// WebSocket (input: the Origin header, then the request target on the next line; the last byte
// says whether the request asks for the upgrade).
#include "bridge/upgrade_check.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace kelvane_viewer_lib;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view token = "6b1f0c9e2d4a8b7c3e5f1a0d9c8b7a6e5f4d3c2b1a0f9e8d7c6b5a4f3e2d1c0b";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool is_upgrade = data[size - 1] & 1;
  const std::string_view input(reinterpret_cast<const char*>(data), size - 1);
  const auto line_end = input.find('\n');
  const auto origin = input.substr(0, line_end);
  const auto target = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
  static const std::vector<std::string> origins{"http://localhost:5173", "http://127.0.0.1:5173"};

  const auto reason = bridge::upgrade_refusal(
      {.origin = origin, .target = target, .is_upgrade = is_upgrade}, token, origins);

  if (reason.empty()) {
    // Only an allowed page, on the bridge's one path, with its token, asking for the upgrade.
    require(is_upgrade && std::find(origins.begin(), origins.end(), origin) != origins.end());
    require(target.starts_with("/?"));
  }
  // The reason is logged: it must not give the token away.
  if (origin.find(token) == std::string_view::npos) require(reason.find(token) == std::string::npos);
  return 0;
}
