/*
 * Decides whether an opening request may become a WebSocket, giving the first reason against it or
 * an empty string.
 */
#include "bridge/upgrade_check.h"

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>

namespace kelvane_viewer_lib::bridge {
namespace {

bool same_secret(std::string_view given, std::string_view expected) {
  // The sizes must match first, because CRYPTO_memcmp reads `expected.size()` bytes from both; its
  // time does not depend on where they differ.
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace

std::string upgrade_refusal(const UpgradeRequest& request, std::string_view token,
                            const std::vector<std::string>& origins) {
  if (request.origin.empty()) return "no Origin header";
  if (std::find(origins.begin(), origins.end(), request.origin) == origins.end()) {
    return fmt::format("origin {} is not allowed", request.origin);
  }
  auto target = boost::urls::parse_origin_form(request.target);
  if (!target) return "unreadable target";
  if (target->path() != "/") return "unknown path";
  auto given = target->params().find("token");
  // "/?token" has a key without a value and ends here, while "/?token=" goes on to the comparison
  // with an empty value.
  if (given == target->params().end() || !(*given).has_value) return "no token";
  if (!same_secret((*given).value, token)) return "wrong token";
  if (!request.is_upgrade) return "not a WebSocket upgrade";
  return {};
}

}  // namespace kelvane_viewer_lib::bridge
