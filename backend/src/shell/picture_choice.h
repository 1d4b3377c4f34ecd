#pragma once

#include "picture/picture_host.h"
#include "shell/rendering_choice.h"

#include <optional>
#include <string>

namespace kelvane_viewer_lib::shell {

// The window's picture path when KV_PICTURE does not say: the window decodes and paints the
// picture itself (bench/RESULTS.md has the figures behind it).
inline constexpr bool kNativePictureByDefault = true;

// KV_PICTURE: "native" or "page" decides; anything else is ignored.
picture::PicturePath choose_picture_path(const std::optional<std::string>& setting);

// The native path needs FFmpeg's libraries, loaded here the first time: without them the page
// path, with the reason.
picture::PicturePath with_native_decoder(picture::PicturePath chosen);

// Reads KV_PICTURE from the environment.
std::optional<std::string> read_picture_setting();

// "Picture: native" or "Picture: page (<reason>)".
std::string picture_log_line(const picture::PicturePath& path);

}  // namespace kelvane_viewer_lib::shell
