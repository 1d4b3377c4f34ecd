#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane_viewer_lib::bridge {

// What the development bridge reads of a connection's opening request before letting it become a
// WebSocket: its Origin header, its target and whether it asks for the upgrade.
struct UpgradeRequest {
  std::string_view origin;  // empty when the header is missing
  std::string_view target;  // as sent, e.g. "/?token=…"
  bool is_upgrade = false;
};

// Why the request may not become a connection ("no Origin header", "origin {} is not allowed",
// "unreadable target", "unknown path", "no token", "wrong token", "not a WebSocket upgrade"), or
// empty when it may: its origin is one of `origins` exactly, its target is "/" with a "token"
// parameter equal to `token`. The reason is logged; it never contains the token.
std::string upgrade_refusal(const UpgradeRequest& request, std::string_view token,
                            const std::vector<std::string>& origins);

}  // namespace kelvane_viewer_lib::bridge
