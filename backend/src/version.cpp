#include "version.h"

namespace kelvane_viewer_lib {

// KV_VERSION is defined for this file only, so a new version recompiles nothing else.
const char* version() { return KV_VERSION; }

}  // namespace kelvane_viewer_lib
