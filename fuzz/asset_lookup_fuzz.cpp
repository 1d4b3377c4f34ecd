// Looks arbitrary request paths up among a set of page files, the way the window's page scheme
// asks for them: percent-decoding, repair of ill-formed UTF-8 and the fallbacks.
#include "assets/lookup.h"
#include "assets/percent_decode.h"
#include "protocol/utf8.h"

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace kelvane_viewer_lib;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// The shape of a built page, plus the two kinds of file only the fallbacks find. The contents are
// never read here, only the paths.
const std::array<assets::EmbeddedFile, 6> page{{
    {"/index.html", nullptr, 0, 0},
    {"/assets/index-Ck4gV-6o.js", nullptr, 0, 0},
    {"/assets/index-C4rhq_vo.css", nullptr, 0, 0},
    {"/assets/index-Ck4gV-6o.js.map", nullptr, 0, 0},
    {"/help.html", nullptr, 0, 0},
    {"/guide/index.html", nullptr, 0, 0},
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);

  // Decoding only ever shortens, and leaves text without escapes alone.
  const std::string decoded = assets::percent_decode(path);
  require(decoded.size() <= path.size());
  if (path.find('%') == std::string_view::npos) require(decoded == path);

  // The repair gives well-formed UTF-8, keeps what already was, and is done once for all.
  const std::string repaired = assets::utf8_lossy(decoded);
  require(protocol::is_valid_utf8(repaired));
  if (protocol::is_valid_utf8(decoded)) require(repaired == decoded);
  require(assets::utf8_lossy(repaired) == repaired);

  const std::string key = assets::request_key(path);
  require(!key.empty() && protocol::is_valid_utf8(key));

  // Whatever is asked for, the answer is one of the page's own files: the key itself, one of its
  // two fallbacks, or the page's start file. Nothing outside the set is ever reached.
  const auto resolved = assets::resolve(page, path);
  require(resolved.has_value());
  require(resolved->file >= page.data() && resolved->file < page.data() + page.size());
  const std::string_view served = resolved->file->path;
  require(served == "/" + key || served == "/" + key + ".html" ||
          served == "/" + key + "/index.html" || served == "/index.html");
  require(resolved->content_type == assets::content_type_for(key));

  // Without a start file a miss is nothing, never some other file.
  const auto without_start = assets::resolve(assets::EmbeddedSet(page).subspan(1), path);
  if (without_start) require(without_start->file->path != "/index.html");
  return 0;
}
