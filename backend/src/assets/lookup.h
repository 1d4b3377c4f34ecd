#pragma once

#include "assets/embedded_file.h"

#include <optional>
#include <string>
#include <string_view>

namespace kelvane_viewer_lib::assets {

// What a request for a page path is answered with: the embedded file (possibly a fallback) and the
// content type chosen from the path as it was requested.
struct Resolved {
  const EmbeddedFile* file;
  std::string_view content_type;
};

// The request path as a key without its leading "/": one trailing "/" removed, percent-decoded
// (ill-formed UTF-8 replaced), one leading "/" removed; the empty path becomes "index.html".
std::string request_key(std::string_view request_path);

// "text/javascript" for .js, "text/css" for .css, "text/html" for everything else (.html, the
// page's route addresses, the source map).
std::string_view content_type_for(std::string_view key);

// Looks the path up, then tries it with ".html" and with "/index.html" appended, then serves
// "/index.html"; each miss is logged at debug level. Nothing only when the set has no
// "/index.html" either.
std::optional<Resolved> resolve(EmbeddedSet set, std::string_view request_path);

}  // namespace kelvane_viewer_lib::assets
