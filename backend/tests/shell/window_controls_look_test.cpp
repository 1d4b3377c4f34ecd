// The page's form controls as the real window draws them (WebKitGTK under Xvfb, read back from
// the X server) on the sign-in screen, the machine list and the settings: the value a drop-down
// list or a field shows, and the mark of a check box, stand out from what is behind them (WCAG
// contrast), and each control's face is drawn in the colour the page gives it. The page is dark;
// a control it leaves to the web view's light theme shows white text on a light face, or a light
// box on the dark page.
#include "shell/webdriver_session.h"
#include "support/demo_server_process.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvane_viewer_lib::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kPatience = 45s;

// WCAG's least contrast for text, and for the parts of a control that say its state.
constexpr double kTextContrast = 4.5;
constexpr double kMarkContrast = 3.0;

// WCAG 2 relative luminance of an sRGB colour 0xRRGGBB.
double luminance(std::uint32_t rgb) {
  const auto channel = [](std::uint32_t value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel((rgb >> 16) & 0xff) + 0.7152 * channel((rgb >> 8) & 0xff) + 0.0722 * channel(rgb & 0xff);
}

double contrast(std::uint32_t a, std::uint32_t b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string hex(std::uint32_t rgb) {
  std::ostringstream text;
  text << '#' << std::hex << std::setw(6) << std::setfill('0') << rgb;
  return text.str();
}

// A rectangle of the window's pixels, 0xRRGGBB row by row.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;

  std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};

// The viewer's window read back from the X server: it is the only window on the test's display,
// so the largest one shown. Without a window manager it has no frame.
class WindowPixels {
 public:
  WindowPixels() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("no X display (the window tests run under xvfb-run)");
  }
  ~WindowPixels() { XCloseDisplay(display_); }
  WindowPixels(const WindowPixels&) = delete;
  WindowPixels& operator=(const WindowPixels&) = delete;

  Pixels read_all() {
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, viewer_window(), &attributes);
    return read(0, 0, attributes.width, attributes.height);
  }

  Pixels read(int x, int y, int width, int height) {
    XImage* image = XGetImage(display_, viewer_window(), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("XGetImage failed");
    Pixels pixels{width, height, {}};
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        pixels.rgb.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row)) & 0xffffff);
      }
    }
    XDestroyImage(image);
    return pixels;
  }

 private:
  Window viewer_window() {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
    Window largest = 0;
    long largest_area = 0;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      const long area = static_cast<long>(attributes.width) * attributes.height;
      if (area > largest_area) {
        largest_area = area;
        largest = children[i];
      }
    }
    if (children) XFree(children);
    if (!largest) throw std::runtime_error("no window is shown");
    return largest;
  }

  Display* display_;
};

std::uint32_t most_common(const std::vector<std::uint32_t>& pixels) {
  std::map<std::uint32_t, int> counts;
  for (const auto pixel : pixels) ++counts[pixel];
  return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// The colour among `pixels` that stands out most from `background`, leaving out the few most
// extreme ones: a glyph's stems are many pixels of its full colour, while a stray pixel of
// smoothing is not text. 0 pixels stand out: the background itself.
std::uint32_t strongest_against(const std::vector<std::uint32_t>& pixels, std::uint32_t background) {
  constexpr std::size_t kStray = 4;
  std::vector<std::uint32_t> sorted = pixels;
  std::sort(sorted.begin(), sorted.end(),
            [&](std::uint32_t a, std::uint32_t b) { return contrast(a, background) > contrast(b, background); });
  if (sorted.empty()) return background;
  return sorted[std::min(kStray, sorted.size() - 1)];
}

// A control's box and the box its shown text takes, in the page's CSS pixels (the window draws at
// a device scale of 1), and where the page's viewport lies in the window: below the menu bar.
constexpr const char* kControlBoxes = R"JS(
const element = document.querySelector(arguments[0]);
if (!element) return null;
element.scrollIntoView({ block: 'center' });
const box = element.getBoundingClientRect();
const style = getComputedStyle(element);
const shown = element.tagName === 'SELECT' ? element.options[element.selectedIndex].text : element.value;
const measure = document.createElement('canvas').getContext('2d');
measure.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
const inset = parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft);
return {
  x: box.x, y: box.y, width: box.width, height: box.height,
  border: parseFloat(style.borderTopWidth), textLeft: box.x + inset,
  textWidth: measure.measureText(shown).width, shown,
  // "#rrggbb" when opaque, else the colour as the style gives it.
  face: (() => {
    const parts = style.backgroundColor.match(/[0-9.]+/g).map(Number);
    if (parts.length > 3 && parts[3] < 1) return style.backgroundColor;
    return '#' + parts.slice(0, 3).map((part) => part.toString(16).padStart(2, '0')).join('');
  })(),
  viewportLeft: window.outerWidth - window.innerWidth, viewportTop: window.outerHeight - window.innerHeight,
};
)JS";

struct Measured {
  std::uint32_t background;
  std::uint32_t foreground;
  double ratio;
  // The control's face as the window draws it, and as the page gives it: the window draws it in
  // the page's colours, not the theme's.
  std::uint32_t drawn_face;
  std::string given_face;
};

// The value a drop-down list or a field shows against the control's face. The face is the most
// common colour inside the control's border; the text is looked for only where the shown value
// lies, so the list's arrow does not count as text.
Measured measure_value(WebDriver& driver, WindowPixels& screen, const std::string& selector) {
  const json box = driver.execute(kControlBoxes, json::array({selector}));
  if (box.is_null()) throw std::runtime_error("no control " + selector);
  if (box["shown"].get<std::string>().empty()) throw std::runtime_error(selector + " shows no value");
  const int left = static_cast<int>(std::ceil(box["x"].get<double>())) + box["viewportLeft"].get<int>();
  const int top = static_cast<int>(std::ceil(box["y"].get<double>())) + box["viewportTop"].get<int>();
  const int inset = static_cast<int>(std::ceil(box["border"].get<double>())) + 2;
  const int width = static_cast<int>(box["width"].get<double>());
  const int height = static_cast<int>(box["height"].get<double>());
  const Pixels face = screen.read(left + inset, top + inset, width - 2 * inset, height - 2 * inset);
  const std::uint32_t background = most_common(face.rgb);

  const int text_from = static_cast<int>(box["textLeft"].get<double>() - box["x"].get<double>()) - inset;
  const int text_to = std::min(text_from + static_cast<int>(std::ceil(box["textWidth"].get<double>())), face.width);
  std::vector<std::uint32_t> text;
  for (int y = 0; y < face.height; ++y) {
    for (int x = std::max(text_from, 0); x < text_to; ++x) text.push_back(face.at(x, y));
  }
  const std::uint32_t foreground = strongest_against(text, background);
  return {background, foreground, contrast(foreground, background), background, box["face"].get<std::string>()};
}

// A check box's mark (the tick of a ticked one, the face and edge of an empty one) against what
// it must stand out from: the box's own fill when ticked, the page around it when empty.
Measured measure_check_box(WebDriver& driver, WindowPixels& screen, const std::string& selector) {
  const json box = driver.execute(kControlBoxes, json::array({selector}));
  if (box.is_null()) throw std::runtime_error("no control " + selector);
  const bool ticked = driver.execute("return document.querySelector(arguments[0]).checked", json::array({selector})) == true;
  const int left = static_cast<int>(std::floor(box["x"].get<double>())) + box["viewportLeft"].get<int>();
  const int top = static_cast<int>(std::floor(box["y"].get<double>())) + box["viewportTop"].get<int>();
  const int width = static_cast<int>(std::ceil(box["width"].get<double>()));
  const int height = static_cast<int>(std::ceil(box["height"].get<double>()));
  if (ticked) {
    const Pixels inside = screen.read(left + 1, top + 1, width - 2, height - 2);
    const std::uint32_t fill = most_common(inside.rgb);
    const std::uint32_t tick = strongest_against(inside.rgb, fill);
    return {fill, tick, contrast(tick, fill), fill, box["face"].get<std::string>()};
  }
  constexpr int kAround = 6;
  const Pixels area = screen.read(left - kAround, top - kAround, width + 2 * kAround, height + 2 * kAround);
  std::vector<std::uint32_t> around;
  std::vector<std::uint32_t> within;
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      const bool in_box = x >= kAround && x < kAround + width && y >= kAround && y < kAround + height;
      (in_box ? within : around).push_back(area.at(x, y));
    }
  }
  const std::uint32_t page = most_common(around);
  const std::uint32_t mark = strongest_against(within, page);
  const Pixels inside = screen.read(left + 2, top + 2, width - 4, height - 4);
  return {page, mark, contrast(mark, page), most_common(inside.rgb), box["face"].get<std::string>()};
}

// The application window on a data directory of its own (so it starts signed out), driven as a
// user drives it.
class Viewer {
 public:
  explicit Viewer(const fs::path& data) : driver_(environment(data)) {
    driver_.start_session(KV_VIEWER_BINARY, json::array({"--automation"}));
  }

  WebDriver& driver() { return driver_; }

  // The first element the CSS selector finds, once it is there.
  std::string element(const std::string& selector) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      if (auto found = driver_.find_element("css selector", selector)) return *found;
      if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("never appeared: " + selector);
      std::this_thread::sleep_for(100ms);
    }
  }

  // Replaces what a field holds by typing, as a user does.
  void fill(const std::string& selector, const std::string& value) {
    const auto field = element(selector);
    driver_.clear(field);
    driver_.send_keys(field, value);
  }

  // Ticks or clears a check box with a click, as a user does.
  void set_ticked(const std::string& selector, bool ticked) {
    const auto box = element(selector);
    const auto is_ticked = [&] {
      return driver_.execute("return document.querySelector(arguments[0]).checked", json::array({selector})) == true;
    };
    if (is_ticked() != ticked) driver_.click(box);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (is_ticked() != ticked) {
      if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error(selector + " did not change with a click");
      std::this_thread::sleep_for(100ms);
    }
  }

  // Lets what changed finish its transitions, be laid out and painted before its pixels are read
  // (endless animations, such as a spinner, do not hold it).
  void settle() {
    driver_.execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      const ending = document.getAnimations().filter((animation) => animation.effect.getComputedTiming().endTime !== Infinity);
      Promise.all(ending.map((animation) => animation.finished.catch(() => null)))
        .then(() => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 0))));
    )JS");
  }

 private:
  static std::map<std::string, std::string> environment(const fs::path& data) {
    return {{"XDG_DATA_HOME", data.string()},
            {"XDG_CACHE_HOME", (data / "cache").string()},
            {"XDG_CONFIG_HOME", (data / "config").string()},
            {"NO_COLOR", "1"}};
  }

  WebDriver driver_;
};

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (fs::temp_directory_path() / "kv-window-look-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// What the window showed, beside the build's test logs, when a control did not read: the X
// server's pixels as a PPM picture, the very pixels measured.
void keep_picture(WindowPixels& screen, const std::string& name) {
  const char* build = std::getenv("KV_BINARY_DIR");
  if (!build) return;
  const fs::path file = fs::path(build) / "Testing" / (name + ".ppm");
  fs::create_directories(file.parent_path());
  const Pixels window = screen.read_all();
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << window.width << ' ' << window.height << "\n255\n";
  for (const auto rgb : window.rgb) {
    out.put(static_cast<char>(rgb >> 16)).put(static_cast<char>((rgb >> 8) & 0xff)).put(static_cast<char>(rgb & 0xff));
  }
  std::cerr << "the window: " << file.string() << "\n";
}

struct Control {
  std::string name;
  std::string selector;
  bool check_box = false;
};

void expect_legible(Viewer& viewer, WindowPixels& screen, const std::vector<Control>& controls, const std::string& screen_name) {
  viewer.settle();
  bool all_read = true;
  for (const auto& control : controls) {
    const Measured seen = control.check_box ? measure_check_box(viewer.driver(), screen, control.selector)
                                            : measure_value(viewer.driver(), screen, control.selector);
    const double least = control.check_box ? kMarkContrast : kTextContrast;
    std::cout << control.name << ": " << hex(seen.foreground) << " on " << hex(seen.background) << ", contrast "
              << std::fixed << std::setprecision(2) << seen.ratio << "\n";
    EXPECT_GE(seen.ratio, least) << control.name << " (" << control.selector << "): " << hex(seen.foreground)
                                 << " on " << hex(seen.background);
    all_read = all_read && seen.ratio >= least;
    EXPECT_EQ(hex(seen.drawn_face), seen.given_face) << control.name << " (" << control.selector << ") is drawn in "
                                                          << "other colours than the page gives it";
    all_read = all_read && hex(seen.drawn_face) == seen.given_face;
  }
  if (!all_read) keep_picture(screen, "window_controls_look_" + screen_name);
}

TEST(WindowControlsLook, TheSignInMachineListAndSettingsControlsReadInTheWindow) {
  DemoServerProcess server;
  TemporaryDirectory data;
  Viewer viewer(data.path());
  WindowPixels screen;

  viewer.fill("#server-url", server.url());
  viewer.fill("#username", std::string(kDemoUser));
  viewer.fill("#password", std::string(kDemoPassword));
  expect_legible(viewer, screen, {{"server address field", "#server-url"}, {"user name field", "#username"}},
                 "sign_in");

  viewer.driver().click(viewer.element("button[type=submit]"));
  const std::string search = "input[aria-label='Search machines']";
  viewer.fill(search, "Demo");
  expect_legible(viewer, screen, {{"machine search field", search}}, "machines");

  viewer.driver().click(viewer.element("a[href='/settings']"));
  viewer.fill("#setting-folder", "/home/user/Videos");
  viewer.set_ticked("#setting-sound", true);
  viewer.set_ticked("#setting-figures", false);
  expect_legible(viewer, screen,
                 {{"language list", "#setting-language"},
                  {"scaling list", "#setting-scaling"},
                  {"release keys list", "#setting-chord"},
                  {"recordings folder field", "#setting-folder"},
                  {"ticked check box", "#setting-sound", true},
                  {"empty check box", "#setting-figures", true}},
                 "settings");
}

}  // namespace
}  // namespace kelvane_viewer_lib::testing
