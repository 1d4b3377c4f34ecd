#pragma once

#include <string_view>

namespace kelvane_viewer_lib::shell {

// The page's Content-Security-Policy, sent with every answer of the application's scheme: scripts,
// styles, images and media from the page's own origin only, no inline script, no eval, and no
// address to connect to but its own. Built in from web/content-security-policy.txt, the file the
// page's development servers extend.
std::string_view page_content_policy();

}  // namespace kelvane_viewer_lib::shell
