#pragma once

#include <string>
#include <string_view>

namespace kelvane_viewer_lib::crypto {

// OpenSSL's description of the most recent error on this thread's error queue (e.g.
// "error:1C8000E7:Provider routines::failed during derivation"), or `fallback` when the queue
// is empty. Empties the queue so later calls do not pick up stale errors.
std::string take_openssl_error(std::string_view fallback);

}  // namespace kelvane_viewer_lib::crypto
