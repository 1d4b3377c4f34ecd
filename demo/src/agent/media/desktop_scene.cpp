/*
 * Composes each picture back to front: the stored background, the task bar, the sweeping bar, the
 * input panel, then clicks and the pointer on top. The constructor paints the background once, and
 * paint copies it before drawing, so nothing from an earlier frame remains. Everything that
 * changes comes in through the input snapshot and the scene info. Sizes are multiples of one scale
 * factor, so the layout grows with the picture height.
 */
#include "agent/media/desktop_scene.h"

#include "agent/media/painter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace kelvane_demo::agent::media {

namespace {

const Yuv kBar = rgb(24, 28, 36);
const Yuv kPanel = rgb(236, 238, 242);
const Yuv kPanelTitle = rgb(52, 84, 160);
const Yuv kInk = rgb(20, 20, 24);
const Yuv kWhite = rgb(250, 250, 250);
const Yuv kDim = rgb(120, 124, 132);
const Yuv kActive = rgb(40, 180, 90);
const Yuv kPointer = rgb(255, 210, 0);
const Yuv kClick = rgb(230, 60, 60);
const Yuv kMoving = rgb(255, 140, 40);

std::string clock_text(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d UTC", parts.tm_hour, parts.tm_min,
                parts.tm_sec, static_cast<int>(millis));
  return text;
}

}  // namespace

DesktopScene::DesktopScene(int width, int height)
    : background_(width, height), scale_(std::max(1, height / 360)) {
  // A vertical gradient from deep blue to teal, painted once.
  for (int row = 0; row < height; row += 2) {
    // Maps the row to 0..255 down the picture. At height 720 the last step, row 718, gives t = 254
    // and the colour (41, 124, 153). Rows go in pairs because one chroma row covers two luma rows.
    const int t = row * 255 / std::max(1, height - 1);
    const Yuv colour = rgb(16 + t / 10, 40 + t / 3, 90 + t / 4);
    fill_rect(background_, 0, row, width, 2, colour);
  }
}

void DesktopScene::paint(I420Frame& frame, const InputSnapshot& input, const SceneInfo& info) const {
  // Replaces the planes whole, so the frame must have the size this scene was built with; the
  // drawing below goes by the frame's own width and height.
  frame.y = background_.y;
  frame.u = background_.u;
  frame.v = background_.v;
  const int s = scale_;
  const int w = frame.width;
  const int h = frame.height;
  const int line = 10 * s;

  // Task bar.
  const int bar = 14 * s;
  fill_rect(frame, 0, 0, w, bar, kBar);
  char title[96];
  std::snprintf(title, sizeof title, "KELVANE DEMO DESKTOP  %dX%d@%u  FRAME %llu", w, h, info.fps,
                static_cast<unsigned long long>(info.frame_number));
  draw_text(frame, 4 * s, 4 * s, title, s, kWhite);
  const std::string clock = clock_text(info.now);
  draw_text(frame, w - text_width(clock, s) - 4 * s, 4 * s, clock, s, kWhite);

  // A bar that sweeps across once a second, so motion and its delay are easy to see.
  const double phase = info.seconds - std::floor(info.seconds);
  const int sweep_y = h - 20 * s;
  fill_rect(frame, 0, sweep_y, w, 6 * s, kBar);
  // Clearing the lowest bit keeps the left edge on an even column, where a chroma sample begins.
  fill_rect(frame, static_cast<int>(phase * (w - 40 * s)) & ~1, sweep_y, 40 * s, 6 * s, kMoving);

  // The input panel.
  const int px = 20 * s;
  const int py = bar + 12 * s;
  // Keeps a margin on both sides in a narrow picture and stops growing at 300 scaled units in a
  // wide one.
  const int pw = std::min(w - 2 * px, 300 * s);
  const int ph = 12 * line + 4 * s;
  fill_rect(frame, px, py, pw, ph, kPanel);
  fill_rect(frame, px, py, pw, line + 2 * s, kPanelTitle);
  draw_text(frame, px + 4 * s, py + 2 * s, "INPUT RECEIVED BY THE AGENT", s, kWhite);

  int y = py + line + 6 * s;
  const int label_x = px + 4 * s;
  const int value_x = px + 4 * s + text_width("CLIPBOARD ", s);
  // Draws one label and value, then moves y down a line, so the order of the calls is the order on
  // screen. The value is cut to the characters that fit, at 6 * s pixels each: five for the glyph
  // and one for the gap.
  auto row = [&](const char* label, const std::string& value) {
    draw_text(frame, label_x, y, label, s, kDim);
    draw_text(frame, value_x, y, value.substr(0, static_cast<std::size_t>((pw - (value_x - px)) / (6 * s))), s, kInk);
    y += line;
  };

  char text[96];
  if (input.pointer_seen) {
    std::snprintf(text, sizeof text, "%d,%d  (%u,%u)", input.pointer_x, input.pointer_y, input.raw_x, input.raw_y);
  } else {
    std::snprintf(text, sizeof text, "-");
  }
  row("POINTER", text);

  // Buttons: a labelled box each, green while held.
  draw_text(frame, label_x, y, "BUTTONS", s, kDim);
  static constexpr const char* kButtonNames[] = {"L", "M", "R", "B", "F"};
  for (int b = 0; b < 5; ++b) {
    const int bx = value_x + b * 12 * s;
    const bool held = input.buttons[static_cast<std::size_t>(b)];
    fill_rect(frame, bx - s, y - s, 9 * s, 9 * s, held ? kActive : kPanel);
    outline_rect(frame, bx - s, y - s, 9 * s, 9 * s, std::max(1, s / 2) * 2 / 2, kInk);
    draw_text(frame, bx + s, y, kButtonNames[b], s, held ? kWhite : kInk);
  }
  // The button boxes are drawn without the row helper, so y has to be advanced here.
  y += line;

  std::snprintf(text, sizeof text, "%+d  (%d EVENTS)", input.wheel_total, input.wheel_events);
  row("WHEEL", text);

  std::string keys;
  for (const auto& key : input.held_keys) keys += (keys.empty() ? "" : " ") + held_key_label(key);
  row("KEYS", keys.empty() ? "-" : keys);
  // The caret blinks once a second: seconds * 2 is odd during the second half of each second, and
  // a space takes its place otherwise.
  row("TYPED", input.typed + (static_cast<long>(info.seconds * 2) % 2 ? "_" : " "));
  row("MODE", input.quality_mode ? "QUALITY" : "LOW LATENCY");
  row("CLIPBOARD", input.clipboard.empty() ? "-" : input.clipboard);
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(input.events));
  row("EVENTS", text);

  // The latest presses and the pointer, where they landed in the picture.
  for (const auto& [cx, cy] : input.clicks) fill_rect(frame, (cx - 3 * s) & ~1, (cy - 3 * s) & ~1, 6 * s, 6 * s, kClick);
  if (input.pointer_seen) {
    const int x = input.pointer_x & ~1;
    const int yy = input.pointer_y & ~1;
    const bool pressed = std::any_of(input.buttons.begin(), input.buttons.end(), [](bool b) { return b; });
    if (pressed) fill_circle(frame, x, yy, 8 * s, kPointer);
    // s / 2 * 2 rounds the offset down to an even number, so the two-pixel lines stay aligned with
    // the chroma samples: scale 3 gives an offset of 2.
    fill_rect(frame, x - 12 * s, yy - s / 2 * 2, 24 * s, 2, kPointer);
    fill_rect(frame, x - s / 2 * 2, yy - 12 * s, 2, 24 * s, kPointer);
  }
}

}  // namespace kelvane_demo::agent::media
