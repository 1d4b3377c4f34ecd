#pragma once

namespace kelvane_viewer_lib {

// The application's version ("0.1.0"), the project version the build was configured with; the
// packages carry the same number.
const char* version();

}  // namespace kelvane_viewer_lib
