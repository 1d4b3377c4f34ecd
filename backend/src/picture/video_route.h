#pragma once

#include "picture/native_picture.h"
#include "picture/picture_host.h"
#include "picture/remote_cursor.h"

#include <cstddef>
#include <cstdint>

namespace kelvane_viewer_lib::picture {

// Where the stream reader sends a video or cursor message: to the window when it draws the
// picture (and the cursor) itself, else nowhere here (the page's queue takes it).
struct VideoRoute {
  NativePicture* native = nullptr;
  RemoteCursor* cursor = nullptr;
};
VideoRoute video_route();

// The video the stream reader handed to the window (the page's bit-rate figure counts what
// reaches it through get_frame, and this the rest).
void count_window_video(std::size_t bytes);
std::uint64_t window_video_bytes();

// Shows the picture in `area` of the window, and keeps it for the figures (tests read it back).
void show_in_area(PictureHost& host, const PictureArea& area);
PictureArea last_area();

}  // namespace kelvane_viewer_lib::picture
