#pragma once

#include "assets/embedded_file.h"

#include <optional>
#include <string>
#include <string_view>

namespace kelvane_viewer_lib::shell {

struct PageResponse {
  std::string body;
  std::string content_type;
};

// The answer to a request for `path` under the application's scheme: the looked-up file (with
// the page's fallbacks) decompressed. Nothing when there is no file to serve.
std::optional<PageResponse> serve_page_file(assets::EmbeddedSet page, std::string_view path);

}  // namespace kelvane_viewer_lib::shell
