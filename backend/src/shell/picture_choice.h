#pragma once

#include "picture/picture_host.h"
#include "shell/rendering_choice.h"

#include <optional>
#include <string>

namespace kelvane_viewer_lib::shell {

// The window's picture path when KV_PICTURE does not say: flip to true to make the window decode
// and draw the picture itself by default.
inline constexpr bool kNativePictureByDefault = false;

// KV_PICTURE: "native" or "page" decides; anything else is ignored. The native picture shows only
// through a composited web view, so KV_HARDWARE_ACCELERATION=off keeps the page path.
picture::PicturePath choose_picture_path(const std::optional<std::string>& setting, const RenderingFacts& rendering);

// The native path needs FFmpeg's libraries, loaded here the first time: without them the page
// path, with the reason.
picture::PicturePath with_native_decoder(picture::PicturePath chosen);

// Reads KV_PICTURE from the environment.
std::optional<std::string> read_picture_setting();

// "Picture: native" or "Picture: page (<reason>)".
std::string picture_log_line(const picture::PicturePath& path);

// How the web view draws: on the native path always with WebKit's compositing (without it WebKit
// paints black below the page and hides the picture); on the page path as the machine suggests.
RenderingChoice choose_web_view_drawing(const picture::PicturePath& path, const RenderingFacts& rendering);

}  // namespace kelvane_viewer_lib::shell
