#include "shell/page_server.h"

#include "assets/decompress.h"
#include "assets/lookup.h"

namespace kelvane_viewer_lib::shell {

std::optional<PageResponse> serve_page_file(assets::EmbeddedSet page, std::string_view path) {
  auto found = assets::resolve(page, path);
  if (!found) return std::nullopt;
  auto body = assets::decompress(*found->file);
  if (!body) return std::nullopt;
  return PageResponse{std::move(*body), std::string(found->content_type)};
}

}  // namespace kelvane_viewer_lib::shell
