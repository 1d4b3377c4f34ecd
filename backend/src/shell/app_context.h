#pragma once

#include "assets/embedded_file.h"

#include <span>
#include <string>

namespace kelvane_viewer_lib::shell {

// Who the application is; fixed when it is built.
struct AppIdentity {
  std::string product_name = "Orvanta";
  std::string version = "0.1.0";
  std::string identifier = "com.orvanta.viewer";  // also names its data directory
};

// The one window. No position is given: the window manager places it.
struct WindowConfig {
  std::string label = "main";
  std::string title = "Orvanta";
  int width = 1200;  // inner size in logical pixels
  int height = 800;
  std::span<const unsigned char> icon_rgba;  // 32 x 32 RGBA, the window's default icon
};

// Everything the window is built from: identity, window, and the embedded page served under the
// application's own scheme at one fixed origin ("kelvane://app"), so local storage stays the
// page's across runs.
struct AppContext {
  AppIdentity identity;
  WindowConfig window;
  std::string scheme = "kelvane";
  std::string host = "app";
  assets::EmbeddedSet page;

  std::string origin() const { return scheme + "://" + host; }
  std::string root_address() const { return origin() + "/"; }
};

// Checks that the page can be served (it has "/index.html" and it decompresses) and returns the
// context. Throws std::runtime_error when it cannot.
AppContext build_app_context(assets::EmbeddedSet page, std::span<const unsigned char, 4096> icon_rgba);

}  // namespace kelvane_viewer_lib::shell
