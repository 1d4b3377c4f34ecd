#include "picture/picture_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace kelvane_viewer_lib::picture {
namespace {

// A host that only remembers its area: the window's real one needs a display.
class RecordingHost : public PictureHost {
 public:
  void set_area(const PictureArea& area) override { last_area = area; }
  NativePicture& picture() override { std::abort(); }
  PictureArea last_area;
};

// One process-wide installation, so one test walks through its life in order.
TEST(PictureHost, PagePathUntilInstalledThenWhatTheWindowInstalled) {
  EXPECT_EQ(picture_host(), nullptr);
  EXPECT_FALSE(picture_path().native);
  EXPECT_EQ(picture_path().reason, "no window");

  install_picture_host(nullptr, {false, "KV_PICTURE=page"});
  EXPECT_EQ(picture_host(), nullptr);
  EXPECT_FALSE(picture_path().native);
  EXPECT_EQ(picture_path().reason, "KV_PICTURE=page");

  RecordingHost host;
  install_picture_host(&host, {true, "KV_PICTURE=native"});
  // Command threads read it after installation; ThreadSanitizer checks the hand-over.
  PictureHost* seen_host = nullptr;
  PicturePath seen_path;
  std::thread command_thread([&] {
    seen_host = picture_host();
    seen_path = picture_path();
  });
  command_thread.join();
  EXPECT_EQ(seen_host, &host);
  EXPECT_TRUE(seen_path.native);
  EXPECT_EQ(seen_path.reason, "KV_PICTURE=native");

  PictureArea area;
  area.shown = true;
  area.box = {10, 20, 640, 360};
  seen_host->set_area(area);
  EXPECT_EQ(host.last_area, area);
  install_picture_host(nullptr, {false, "no window"});
}

}  // namespace
}  // namespace kelvane_viewer_lib::picture
