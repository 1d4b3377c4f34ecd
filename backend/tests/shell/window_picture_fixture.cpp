// The window's picture layout with a small test page, driven line by line on standard input so a
// test can read the window's pixels from the X server:
//   area <shown> <box x y w h> <clip x y w h> <dimmed> [<count> <x y w h>...]
//                                                       the page's area and its floating rectangles
//                                                       (sent from another thread)
//   picture <width> <height>                            a new quadrant picture, as a decoder hands it over
//   decode <width> <height> <frames>                    that many frames of real H.264 (top half red,
//                                                       bottom half blue, stamps 5000 on) through the
//                                                       window's decoder
//   figures                                             answers "painted <count> <recent> <number>:<stamp>..."
//   blocks                                              answers "blocks <count>": allocations of 128 KiB
//                                                       and more through operator new so far, on the
//                                                       decoder's and the window's threads
//   shown                                               answers "shown <width>x<height>": the pixel size
//                                                       of the picture on the screen
//   decoder                                             answers "decoder errors <n> restarts <n> size <w>x<h>"
//                                                       (the size of the last picture decoded)
// Prints "window <X id>" once the page has loaded. Ends when its input closes.
// For the overlay benchmark (bench/picture_overlay.sh):
//   --animate <width>x<height>@<fps>  a window of that size showing a new picture at that rate
//   --ticking                         the panel's text changes once a second, as the figures panel's
//   --without-compositing             the web view draws without GL (WebKit's "never" policy) even
//                                     where the machine has a GPU
//   --without-web-view                the picture's widget alone (what the web view above it costs)

#include "counting/large_block_count.h"
#include "log/log.h"
#include "shell/gtk_parts.h"
#include "shell/gtk_picture_host.h"
#include "shell/picture_choice.h"
#include "shell/rendering_choice.h"
#include "support/h264_test_stream.h"

#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace kelvane_viewer_lib;

// A toolbar in solid blue at (20,20) 200x40 and a half-transparent white panel at (300,300)
// 100x50 on a grey page: the picture lies above it and leaves the page's rectangles to it.
constexpr const char* kPage = R"(<!doctype html><html><head><style>
html, body { margin: 0; background: rgb(64, 64, 64); width: 100%; height: 100%; }
#toolbar { position: absolute; left: 20px; top: 20px; width: 200px; height: 40px; background: rgb(51, 102, 204); }
#panel { position: absolute; left: 300px; top: 300px; width: 100px; height: 50px; background: rgba(255, 255, 255, 0.5); }
</style></head><body><div id="toolbar"></div><div id="panel"></div></body></html>)";
constexpr const char* kTicking = R"(<script>
let seconds = 0;
setInterval(() => { document.getElementById('panel').textContent = `${++seconds} s, ${seconds * 30} pictures`; }, 1000);
</script>)";

struct Options {
  int width = 640;
  int height = 480;
  int fps = 0;  // 0: pictures only on request
  bool ticking = false;
  bool without_compositing = false;
  bool without_web_view = false;
};

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--animate" && i + 1 < argc) {
      std::sscanf(argv[++i], "%dx%d@%d", &options.width, &options.height, &options.fps);
    } else if (arg == "--ticking") {
      options.ticking = true;
    } else if (arg == "--without-compositing") {
      options.without_compositing = true;
    } else if (arg == "--without-web-view") {
      options.without_web_view = true;
    }
  }
  return options;
}

// Red, green / blue, yellow quadrants in the decoder's B, G, R, x layout.
std::unique_ptr<picture::Picture> quadrant_picture(int width, int height, std::uint64_t number) {
  auto picture = std::make_unique<picture::Picture>();
  picture->width = width;
  picture->height = height;
  picture->stride = width * 4;
  picture->number = number;
  picture->agent_timestamp = 1000 + number;
  picture->pixels.resize(static_cast<std::size_t>(picture->stride) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool right = x >= width / 2;
      const bool bottom = y >= height / 2;
      const std::uint32_t rgb = bottom ? (right ? 0xffff00u : 0x0000ffu) : (right ? 0x00ff00u : 0xff0000u);
      std::memcpy(&picture->pixels[static_cast<std::size_t>(y) * picture->stride + x * 4], &rgb, 4);
    }
  }
  return picture;
}

// The window's own picture host: its decoder and its widget. Pictures the test hands over go into
// the decoder's slot, as the decoder puts them.
struct Fixture {
  Options options;
  shell::gtk::GtkPictureHost host;
  picture::LatestPicture& latest = host.picture().latest();
  shell::gtk::PictureView& view = host.view();
  GtkWidget* window = nullptr;
};

void decode(Fixture& fixture, int width, int height, int frames) {
  const auto stream = testing::encode_blocks(
      width, height, frames, 5, [](int) { return testing::Rgb{255, 0, 0}; }, testing::Rgb{0, 0, 255});
  fixture.host.picture().begin_stream([](protocol::KeyFrameReason) {});
  for (std::size_t i = 0; i < stream.access_units.size(); ++i) {
    fixture.host.picture().push(testing::video_message(stream.access_units[i], stream.key_frames[i], 5000 + i));
  }
}

// A decoder's pace: a new picture every 1/fps s, its colours turning each time so every one
// differs, storage reused as the decoder reuses it.
void animate(Fixture& fixture) {
  const auto period = std::chrono::microseconds(1000000 / fixture.options.fps);
  auto next = std::chrono::steady_clock::now();
  std::unique_ptr<picture::Picture> spare;
  for (std::uint64_t number = 1;; ++number) {
    auto picture = spare ? std::move(spare) : quadrant_picture(fixture.options.width, fixture.options.height, 0);
    picture->number = number;
    for (std::size_t i = 0; i < picture->pixels.size(); i += 4) picture->pixels[i] = static_cast<std::uint8_t>(number);
    spare = fixture.latest.put(std::move(picture));
    fixture.view.picture_ready();
    next += period;
    std::this_thread::sleep_until(next);
  }
}

void say(const std::string& line) {
  std::cout << line << std::endl;
}

// Reads commands on a thread of its own, as the command threads call the host.
void read_commands(Fixture& fixture) {
  // Encoding the test streams is the test's own work: only the decoder's and the window's
  // blocks count.
  testing::count_large_blocks_on_this_thread(false);
  std::uint64_t number = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "area") {
      picture::PictureArea area;
      int shown = 0;
      int dimmed = 0;
      words >> shown >> area.box.x >> area.box.y >> area.box.width >> area.box.height >> area.clip.x >> area.clip.y >>
          area.clip.width >> area.clip.height >> dimmed;
      area.shown = shown != 0;
      area.dimmed = dimmed != 0;
      int floating = 0;
      words >> floating;
      for (int i = 0; i < floating; ++i) {
        picture::CssRect rect;
        words >> rect.x >> rect.y >> rect.width >> rect.height;
        area.floating.push_back(rect);
      }
      fixture.host.set_area(area);
      say("ok");
    } else if (command == "picture") {
      int width = 0;
      int height = 0;
      words >> width >> height;
      fixture.latest.put(quadrant_picture(width, height, ++number));
      fixture.view.picture_ready();
      say("ok");
    } else if (command == "decode") {
      int width = 0;
      int height = 0;
      int frames = 0;
      words >> width >> height >> frames;
      decode(fixture, width, height, frames);
      say("ok");
    } else if (command == "shown") {
      const auto figures = fixture.view.painted_figures();
      say("shown " + std::to_string(figures.shown_width) + "x" + std::to_string(figures.shown_height));
    } else if (command == "decoder") {
      const auto figures = fixture.host.picture().figures();
      say("decoder errors " + std::to_string(figures.decoder_errors) + " restarts " +
          std::to_string(figures.decoder_restarts) + " size " + std::to_string(figures.width) + "x" +
          std::to_string(figures.height));
    } else if (command == "blocks") {
      say("blocks " + std::to_string(testing::large_blocks()));
    } else if (command == "figures") {
      const auto figures = fixture.view.painted_figures();
      std::ostringstream answer;
      answer << "painted " << figures.painted << ' ' << figures.recent.size();
      for (const auto& painted : figures.recent) answer << ' ' << painted.number << ':' << painted.agent_timestamp;
      say(answer.str());
    } else {
      say("unknown command: " + command);
    }
  }
  std::fflush(stdout);
  _exit(0);
}

void started(Fixture& fixture) {
  say("window " + std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(fixture.window))));
  static std::thread reader(read_commands, std::ref(fixture));
  if (fixture.options.fps > 0) {
    const picture::CssRect whole{0, 0, static_cast<double>(fixture.options.width),
                                 static_cast<double>(fixture.options.height)};
    fixture.host.set_area({true, whole, whole, 1, false, {}});
    static std::thread animator(animate, std::ref(fixture));
  }
}

void loaded(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) started(*static_cast<Fixture*>(data));
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output carries the answers; what the decoder logs goes beside them.
  log::install(log::Output::standard_error);
  gtk_init(&argc, &argv);
  auto* fixture = new Fixture;  // lives until the process ends, as in the window
  fixture->options = read_options(argc, argv);

  const auto drawing = shell::choose_rendering(shell::read_rendering_facts());
  WebKitSettings* settings = webkit_settings_new();
  if (!drawing.accelerated || fixture->options.without_compositing) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  auto* web_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_settings(settings));
  g_object_unref(settings);

  fixture->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(fixture->window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(fixture->window), fixture->options.width, fixture->options.height);
  gtk_window_move(GTK_WINDOW(fixture->window), 0, 0);
  if (fixture->options.without_web_view) {
    gtk_container_add(GTK_CONTAINER(fixture->window), fixture->view.widget());
    gtk_widget_show_all(fixture->window);
    g_idle_add(
        [](gpointer data) -> gboolean {
          started(*static_cast<Fixture*>(data));
          return G_SOURCE_REMOVE;
        },
        fixture);
    gtk_main();
    return 0;
  }
  gtk_container_add(GTK_CONTAINER(fixture->window), shell::gtk::picture_above_web_view(web_view, fixture->view.widget()));
  g_signal_connect(web_view, "load-changed", G_CALLBACK(loaded), fixture);
  const std::string page = std::string(kPage) + (fixture->options.ticking ? kTicking : "");
  webkit_web_view_load_html(web_view, page.c_str(), "about:blank");
  gtk_widget_show_all(fixture->window);
  gtk_main();
  return 0;
}
