#include "shell/page_server.h"

#include "assets/decompress.h"
#include "assets/lookup.h"
#include "shell/content_policy.h"

namespace kelvane_viewer_lib::shell {

std::optional<PageResponse> serve_page_file(assets::EmbeddedSet page, std::string_view path) {
  auto found = assets::resolve(page, path);
  if (!found) return std::nullopt;
  auto body = assets::decompress(*found->file);
  if (!body) return std::nullopt;
  PageResponse response{std::move(*body), std::string(found->content_type), {}};
  response.headers = {
      {"Content-Type", response.content_type},
      // Sent with every file, not only documents: it is what a document or worker from any of
      // them would run under.
      {"Content-Security-Policy", std::string(page_content_policy())},
  };
  return response;
}

}  // namespace kelvane_viewer_lib::shell
