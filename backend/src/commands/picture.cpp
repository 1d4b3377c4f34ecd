/*
 * Connects the page to the native picture: it tells which path draws, takes the area where the
 * window shall draw, and reports figures. The page's rectangles arrive as loose JSON and are
 * turned into typed ones by helpers that return either the value or an error text naming the
 * faulty member. An area reaches the window only when all its parts passed, so a refused call
 * leaves the previous one in place. Without a picture host, setting an area fails and the figures
 * are null.
 */
#include "commands/picture.h"

#include "picture/video_route.h"

#include <chrono>
#include <cstdint>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace kelvane_viewer_lib::commands::picture {
namespace {

namespace pic = kelvane_viewer_lib::picture;
using nlohmann::json;

// A rectangle's member: a finite number, and for the sizes at least 0.
std::variant<double, std::string> read_number(const json& map, const char* rect, const char* key,
                                              bool size) {
  const auto found = map.find(key);
  // The full name goes into each error text, so a bad width in the box reads "box.width must be a
  // number of at least 0".
  const std::string name = std::string(rect) + "." + key;
  if (found == map.end()) return name + " is missing";
  if (!found->is_number()) return name + " must be a number";
  const double value = found->get<double>();
  // Positions may be negative, as a box can begin left of or above the origin; only sizes have the
  // lower bound of 0.
  if (!std::isfinite(value) || (size && value < 0)) {
    return name + (size ? " must be a number of at least 0" : " must be a finite number");
  }
  return value;
}

// Reads the four members in a fixed order and returns the first error, so one call reports one
// problem even if several members are wrong. Members with other names are ignored. The caller
// makes sure that the JSON is an object.
std::variant<pic::CssRect, std::string> read_rect(const json& map, const char* name) {
  pic::CssRect rect;
  struct Member {
    const char* key;
    double pic::CssRect::*field;
    bool size;
  };
  // Each entry pairs a JSON key with a pointer to the field it fills, which lets one loop body
  // check and store all four.
  for (const Member& member : {Member{"x", &pic::CssRect::x, false}, Member{"y", &pic::CssRect::y, false},
                               Member{"width", &pic::CssRect::width, true},
                               Member{"height", &pic::CssRect::height, true}}) {
    auto value = read_number(map, name, member.key, member.size);
    if (auto* error = std::get_if<std::string>(&value)) return *error;
    rect.*member.field = std::get<double>(value);
  }
  return rect;
}

// The page's floating elements: a list of rectangles, each checked as box and clip are and named
// by its place ("floating[2].width is missing").
std::variant<std::vector<pic::CssRect>, std::string> read_floating(const json& list) {
  // Checked before the reserve and the loop, so the work is bounded: 32 rectangles pass, 33 are
  // refused without reading one.
  if (list.size() > kMostFloating) return fmt::format("floating has more than {} rectangles", kMostFloating);
  std::vector<pic::CssRect> rects;
  rects.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string name = fmt::format("floating[{}]", i);
    // The list's entries can be of any JSON type, and read_rect looks up members by key, which
    // needs an object.
    if (!list[i].is_object()) return name + " must be a map";
    auto rect = read_rect(list[i], name.c_str());
    if (auto* error = std::get_if<std::string>(&rect)) return *error;
    rects.push_back(std::get<pic::CssRect>(rect));
  }
  return rects;
}

// Writes the same four keys that read_rect accepts, so an area read back from the figures has the
// form in which the page sent it.
nlohmann::ordered_json rect_json(const pic::CssRect& rect) {
  return {{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

}  // namespace

boost::asio::awaitable<Outcome> get_picture_path() {
  const auto path = pic::picture_path();
  nlohmann::ordered_json answer;
  answer["path"] = path.native ? "native" : "page";
  answer["reason"] = path.reason;
  co_return Outcome::success(std::move(answer));
}

// Checks everything before it acts. The first error in the order box, clip, device_scale, floating
// is the one answered, and show_in_area is reached only with a complete area.
boost::asio::awaitable<Outcome> set_picture_area(bool shown, json box, json clip, double device_scale,
                                                 bool dimmed, json floating) {
  pic::PictureHost* host = pic::picture_host();
  if (!host) co_return Outcome::failure(kNoNativePicture);
  auto box_rect = read_rect(box, "box");
  if (auto* error = std::get_if<std::string>(&box_rect)) co_return Outcome::failure(*error);
  auto clip_rect = read_rect(clip, "clip");
  if (auto* error = std::get_if<std::string>(&clip_rect)) co_return Outcome::failure(*error);
  if (device_scale <= 0 || device_scale > 16) {
    co_return Outcome::failure("device_scale must be above 0 and at most 16");
  }
  auto floating_rects = read_floating(floating);
  if (auto* error = std::get_if<std::string>(&floating_rects)) co_return Outcome::failure(*error);
  // std::get cannot throw here, since each variant was tested for its error alternative above. The
  // list is moved out to spare a copy of its rectangles.
  pic::PictureArea area{shown,
                        std::get<pic::CssRect>(box_rect),
                        std::get<pic::CssRect>(clip_rect),
                        device_scale,
                        dimmed,
                        std::get<std::vector<pic::CssRect>>(std::move(floating_rects))};
  pic::show_in_area(*host, area);
  co_return Outcome::success(true);
}

// Gathers figures from three places: the host's picture, the window's painting, and the last area
// set. They are read one after the other, not as one snapshot, so counters can differ slightly
// while pictures are arriving.
boost::asio::awaitable<Outcome> get_picture_figures() {
  pic::PictureHost* host = pic::picture_host();
  if (!host) co_return Outcome::success();
  const auto figures = host->picture().figures();
  const pic::PictureArea area = pic::last_area();
  nlohmann::ordered_json answer;
  answer["received"] = figures.received;
  answer["decoded"] = figures.decoded;
  answer["skipped"] = figures.skipped;
  answer["waits"] = figures.waits;
  answer["decoder_errors"] = figures.decoder_errors;
  answer["decoder_restarts"] = figures.decoder_restarts;
  answer["decode_time_us"] = figures.decode_time_us;
  answer["width"] = figures.width;
  answer["height"] = figures.height;
  answer["waiting_for_key_frame"] = figures.waiting_for_key_frame;
  answer["received_bytes"] = pic::window_video_bytes();
  const auto painted = host->painted_figures();
  answer["painted"] = painted.painted;
  // Agent stamp to painted, for the benchmarks, as [picture number, microseconds] pairs of the last
  // pictures painted: the agent's header keeps its wall-clock send time in microseconds.
  auto latency = nlohmann::ordered_json::array();
  // With nothing painted recently the loop does not run and the page gets an empty array, not
  // null.
  for (const auto& picture : painted.recent) {
    const auto painted_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                picture.painted_wall.time_since_epoch())
                                .count();
    // The agent's stamp is made signed before subtracting: painted at 5,000,000 with a stamp of
    // 4,983,000 gives 17,000 us. The two times come from the clocks of two machines, so their
    // offset is part of the result and can make it negative.
    latency.push_back({picture.number, painted_us - static_cast<std::int64_t>(picture.agent_timestamp)});
  }
  answer["painted_latency_us"] = std::move(latency);
  auto floating = nlohmann::ordered_json::array();
  for (const auto& rect : area.floating) floating.push_back(rect_json(rect));
  answer["area"] = {{"shown", area.shown},          {"box", rect_json(area.box)},
                    {"clip", rect_json(area.clip)}, {"device_scale", area.device_scale},
                    {"dimmed", area.dimmed},        {"floating", std::move(floating)}};
  co_return Outcome::success(std::move(answer));
}

}  // namespace kelvane_viewer_lib::commands::picture
