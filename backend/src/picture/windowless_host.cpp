#include "picture/windowless_host.h"

#include "picture/decoder_factory.h"
#include "picture/ffmpeg_library.h"

#include "log/log.h"

#include <spdlog/logger.h>

#include <cstdlib>
#include <string_view>

namespace kelvane_viewer_lib::picture {
namespace {

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::picture");
  return instance;
}

}  // namespace

// Nothing waits for a picture to be drawn: each one is taken at once, so the slot does not keep
// the decoder's newest picture alive for nobody.
WindowlessHost::WindowlessHost()
    : picture_(std::make_unique<NativePicture>([this] { picture_->latest().give_back(picture_->latest().take()); })) {}

// Converted at the size the page shows it, as in the window, though nothing is drawn.
void WindowlessHost::set_area(const PictureArea& area) {
  if (area.shown) picture_->set_output_size(output_size_of(area));
}

NativePicture& WindowlessHost::picture() { return *picture_; }

void choose_windowless_path() {
  const char* setting = std::getenv("KV_PICTURE");
  std::string why;
  if (setting && std::string_view(setting) == "native" && load_ffmpeg(&why) == nullptr) {
    install_picture_host(nullptr, {false, why});
    logger().info("Picture: page ({})", why);
    return;
  }
  if (setting && std::string_view(setting) == "native") {
    try {
      static WindowlessHost host;
      install_picture_host(&host, {true, "KV_PICTURE=native, no window: decoded, not drawn"});
      logger().info("Picture: native");
    } catch (const std::exception& error) {
      const std::string reason = decoder_unavailable(error);
      install_picture_host(nullptr, {false, reason});
      logger().warn("Picture: page ({})", reason);
    }
    return;
  }
  install_picture_host(nullptr, {false, "no window"});
  logger().info("Picture: page (no window)");
}

}  // namespace kelvane_viewer_lib::picture
