/*
 * Decides whether the window or the page paints the picture and carries the reason along with each
 * choice; the decoder check can turn native into page, never the reverse.
 */
#include "shell/picture_choice.h"

#include "picture/ffmpeg_library.h"

#include <cstdlib>

namespace kelvane_viewer_lib::shell {

picture::PicturePath choose_picture_path(const std::optional<std::string>& setting) {
  if (setting == "native") return {true, "KV_PICTURE=native"};
  if (setting == "page") return {false, "KV_PICTURE=page"};
  return {kNativePictureByDefault, "the default"};
}

picture::PicturePath with_native_decoder(picture::PicturePath chosen) {
  std::string why;
  // The libraries are tried only for a native choice, so a page choice keeps its own reason.
  if (chosen.native && picture::load_ffmpeg(&why) == nullptr) return {false, why};
  return chosen;
}

std::optional<std::string> read_picture_setting() {
  if (const char* setting = std::getenv("KV_PICTURE")) return std::string(setting);
  return std::nullopt;
}

std::string picture_log_line(const picture::PicturePath& path) {
  return path.native ? "Picture: native" : "Picture: page (" + path.reason + ")";
}


}  // namespace kelvane_viewer_lib::shell
