/*
 * Finds the embedded file that answers a request path. resolve turns the path into a key, takes
 * the content type from that key and then tries one candidate path after another; the first match
 * wins.
 */
#include "assets/lookup.h"

#include "assets/percent_decode.h"
#include "log/log.h"

#include <algorithm>

namespace kelvane_viewer_lib::assets {
namespace {

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::assets");
  return instance;
}

const EmbeddedFile* find(EmbeddedSet set, std::string_view path_with_slash) {
  auto it = std::find_if(set.begin(), set.end(),
                         [&](const EmbeddedFile& file) { return file.path == path_with_slash; });
  // Points into the storage behind the set, so it is valid only as long as that storage.
  return it == set.end() ? nullptr : &*it;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string request_key(std::string_view request_path) {
  // Runs before decoding, so "/a%2F" keeps its encoded slash and gives the key "a/".
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string key = utf8_lossy(percent_decode(request_path));
  if (!key.empty() && key.front() == '/') key.erase(0, 1);
  if (key.empty()) key = "index.html";
  return key;
}

std::string_view content_type_for(std::string_view key) {
  if (ends_with(key, ".js")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  return "text/html";
}

std::optional<Resolved> resolve(EmbeddedSet set, std::string_view request_path) {
  const std::string key = request_key(request_path);
  // Chosen before the search and kept through each fallback: a missing "app.js" answered with
  // /index.html still goes out as text/javascript.
  const std::string_view type = content_type_for(key);

  // Keys have no leading "/" but embedded paths do, so it is put back here.
  if (auto* file = find(set, "/" + key)) return Resolved{file, type};

  logger().debug("Asset `{}` not found; fallback to {}.html", key, key);
  if (auto* file = find(set, "/" + key + ".html")) return Resolved{file, type};

  logger().debug("Asset `{}` not found; fallback to {}/index.html", key, key);
  if (auto* file = find(set, "/" + key + "/index.html")) return Resolved{file, type};

  logger().debug("Asset `{}` not found; fallback to index.html", key);
  if (auto* file = find(set, "/index.html")) return Resolved{file, type};
  return std::nullopt;
}

}  // namespace kelvane_viewer_lib::assets
