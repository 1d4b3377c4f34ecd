// The page built into the executable is exactly the page that was built (web/dist), byte for byte.
#include "assets/decompress.h"
#include "assets/embedded_page.h"
#include "shell/page_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace kelvane_viewer_lib::assets {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are on disk. A file that cannot be opened reads as an
// empty string, not as an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedPage, EveryFileDecompressesToTheBuiltFile) {
  const fs::path dist = KV_PAGE_DIST;
  // An empty set would let the loop below pass without checking anything.
  ASSERT_FALSE(embedded_page().empty());
  for (const auto& file : embedded_page()) {
    SCOPED_TRACE(std::string(file.path));
    auto bytes = decompress(file);
    ASSERT_TRUE(bytes);
    // The leading slash has to go: joining "/index.html" to dist as an absolute path would discard
    // dist.
    EXPECT_EQ(*bytes, read_file(dist / std::string(file.path.substr(1))));
    // Small files can grow when compressed, so a little slack is allowed: a 10-byte file may take
    // up to 25 bytes.
    EXPECT_LT(file.compressed_size, file.size + 16);
  }
}

// Comparing sets catches files missing on either side, but a path embedded twice would collapse
// into one entry.
TEST(EmbeddedPage, HoldsExactlyTheBuiltFiles) {
  std::set<std::string> built, embedded;
  for (const auto& entry : fs::recursive_directory_iterator(KV_PAGE_DIST))
    if (entry.is_regular_file()) built.insert("/" + fs::relative(entry.path(), KV_PAGE_DIST).generic_string());
  for (const auto& file : embedded_page()) embedded.insert(std::string(file.path));
  EXPECT_EQ(embedded, built);
  EXPECT_TRUE(embedded.count("/index.html"));
}

TEST(EmbeddedPage, TheRootAndRouteAddressesServeThePageDocument) {
  const std::string document = read_file(fs::path(KV_PAGE_DIST) / "index.html");
  for (const char* path : {"/", "/index.html", "/index%2Ehtml", "/session/abc"}) {
    auto response = shell::serve_page_file(embedded_page(), path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->body, document) << path;
    EXPECT_EQ(response->content_type, "text/html") << path;
  }
}

}  // namespace
}  // namespace kelvane_viewer_lib::assets
