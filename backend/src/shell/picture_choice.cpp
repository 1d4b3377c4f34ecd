#include "shell/picture_choice.h"

#include "picture/ffmpeg_library.h"

#include <cstdlib>

namespace kelvane_viewer_lib::shell {

picture::PicturePath choose_picture_path(const std::optional<std::string>& setting, const RenderingFacts& rendering) {
  picture::PicturePath chosen;
  if (setting == "native") {
    chosen = {true, "KV_PICTURE=native"};
  } else if (setting == "page") {
    chosen = {false, "KV_PICTURE=page"};
  } else {
    chosen = {kNativePictureByDefault, "the default"};
  }
  if (chosen.native && rendering.override_setting == "off") {
    return {false, "KV_HARDWARE_ACCELERATION=off: the picture cannot show through the web view without compositing"};
  }
  return chosen;
}

picture::PicturePath with_native_decoder(picture::PicturePath chosen) {
  std::string why;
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

RenderingChoice choose_web_view_drawing(const picture::PicturePath& path, const RenderingFacts& rendering) {
  if (path.native) return {true, "the native picture shows through the web view only with compositing"};
  return choose_rendering(rendering);
}

}  // namespace kelvane_viewer_lib::shell
