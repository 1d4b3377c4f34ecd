/*
 * Refuses to start with an embedded page that lacks a readable /index.html, then fills the
 * context.
 */
#include "shell/app_context.h"

#include "assets/decompress.h"

#include <algorithm>
#include <stdexcept>

namespace kelvane_viewer_lib::shell {

// The 4096 bytes are 32 x 32 pixels of 4 bytes each; the context keeps only a view of them.
AppContext build_app_context(assets::EmbeddedSet page, std::span<const unsigned char, 4096> icon_rgba) {
  auto index = std::find_if(page.begin(), page.end(),
                            [](const assets::EmbeddedFile& file) { return file.path == "/index.html"; });
  if (index == page.end()) throw std::runtime_error("the embedded page has no /index.html");
  if (!assets::decompress(*index)) throw std::runtime_error("the embedded /index.html is corrupt");

  AppContext context;
  context.window.icon_rgba = icon_rgba;
  context.page = page;
  return context;
}

}  // namespace kelvane_viewer_lib::shell
