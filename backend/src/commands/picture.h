#pragma once

#include "commands/outcome.h"
#include "picture/picture_host.h"

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>

namespace kelvane_viewer_lib::commands::picture {

inline constexpr const char* kNoNativePicture = "No native picture in this window";

// get_picture_path: {"path": "native" | "page", "reason": ...}.
boost::asio::awaitable<Outcome> get_picture_path();

// The most floating rectangles set_picture_area takes: the session screen has about a dozen.
inline constexpr std::size_t kMostFloating = 32;

// set_picture_area: true; refused on the page path.
boost::asio::awaitable<Outcome> set_picture_area(bool shown, nlohmann::json box, nlohmann::json clip,
                                                 double device_scale, bool dimmed, nlohmann::json floating);

// get_picture_figures: null on the page path, else the decoder's and the window's figures and the
// last area the page set.
boost::asio::awaitable<Outcome> get_picture_figures();

}  // namespace kelvane_viewer_lib::commands::picture
