#pragma once

#include "assets/embedded_file.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane_viewer_lib::shell {

struct PageResponse {
  std::string body;
  std::string content_type;
  // HTTP headers of the answer (name, value): the content type again, so that the page's fetch()
  // sees it, and the page's Content-Security-Policy.
  std::vector<std::pair<std::string, std::string>> headers;
};

// The answer to a request for `path` under the application's scheme: the looked-up file (with
// the page's fallbacks) decompressed, with its headers. Nothing when there is no file to serve.
std::optional<PageResponse> serve_page_file(assets::EmbeddedSet page, std::string_view path);

}  // namespace kelvane_viewer_lib::shell
