#pragma once

#include "commands/outcome.h"

namespace kelvane_viewer_lib::bridge {

// Commands answer with it; the bridge hands it to the page unchanged.
using commands::Outcome;

}  // namespace kelvane_viewer_lib::bridge
