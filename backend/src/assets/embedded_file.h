#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace kelvane_viewer_lib::assets {

// One page file built into the executable, stored Brotli-compressed.
struct EmbeddedFile {
  std::string_view path;  // with its leading "/", e.g. "/index.html"
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t size;  // decompressed
};

using EmbeddedSet = std::span<const EmbeddedFile>;

}  // namespace kelvane_viewer_lib::assets
