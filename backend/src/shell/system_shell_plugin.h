#pragma once

#include <string>

namespace kelvane_viewer_lib::shell {

// A plugin as the shell installs it: a name and the script it adds to every page.
struct Plugin {
  std::string name;
  std::string page_script;
};

// The system-shell plugin, with no configuration. Its operations ("plugin:shell|open" and the
// like) are refused by the command gate: the page holds no permission for them. All it adds is a
// script that turns clicks on links opening in a new window into a request to open them.
Plugin system_shell_plugin();

}  // namespace kelvane_viewer_lib::shell
