#include "commands/sound.h"

#include "picture/picture_host.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

namespace kelvane_viewer_lib::commands::sound {
namespace {

namespace snd = kelvane_viewer_lib::sound;

// Made on first use, never on the window's thread (commands and the stream reader run on the
// pool), and kept until the process ends: connecting to the sound server once per process.
std::mutex output_lock;
std::unique_ptr<snd::SoundOutput> output;

snd::SoundOutput* output_now() {
  std::lock_guard lock(output_lock);
  if (!output) output = snd::make_pulse_output("Orvanta");
  return output.get();
}

bool window_plays_sound() { return kelvane_viewer_lib::picture::picture_host() != nullptr; }

nlohmann::ordered_json figures_json(const snd::SoundFigures& figures) {
  nlohmann::ordered_json answer;
  answer["available"] = figures.available;
  answer["connecting"] = figures.connecting;
  answer["reason"] =
      figures.unavailable_reason.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(figures.unavailable_reason);
  answer["muted"] = figures.muted;
  answer["volume"] = figures.volume;
  answer["received"] = figures.received;
  answer["played"] = figures.played;
  answer["dropped_muted"] = figures.dropped_muted;
  answer["dropped_catch_up"] = figures.dropped_catch_up;
  answer["dropped_invalid"] = figures.dropped_invalid;
  answer["dropped_unavailable"] = figures.dropped_unavailable;
  answer["queued_ms"] = figures.queued_ms;
  answer["underflows"] = figures.underflows;
  answer["sample_rate"] = figures.sample_rate;
  answer["channels"] = figures.channels;
  // For the benchmarks: [message number, microseconds from the reader to the sound server, wall
  // clock when handed] of the last messages handed over.
  auto handed = nlohmann::ordered_json::array();
  for (const auto& audio : figures.recent) {
    handed.push_back({audio.number, audio.handed_wall_us - audio.received_wall_us, audio.handed_wall_us});
  }
  answer["handed"] = std::move(handed);
  return answer;
}

}  // namespace

boost::asio::awaitable<Outcome> set_sound(bool muted, double volume) {
  if (!window_plays_sound()) co_return Outcome::failure(kNoWindowSound);
  if (!std::isfinite(volume) || volume < 0 || volume > 1) co_return Outcome::failure(kVolumeRange);
  auto* target = output_now();
  target->set_volume(volume);
  target->set_muted(muted);
  co_return Outcome::success(true);
}

boost::asio::awaitable<Outcome> get_sound_state() {
  if (!window_plays_sound()) co_return Outcome::success();
  co_return Outcome::success(figures_json(output_now()->figures()));
}

snd::SoundOutput* sound_route() { return window_plays_sound() ? output_now() : nullptr; }

void session_ended() {
  std::lock_guard lock(output_lock);
  if (output) output->session_ended();
}

void replace_sound_output(std::unique_ptr<snd::SoundOutput> replacement) {
  std::lock_guard lock(output_lock);
  output = std::move(replacement);
}

}  // namespace kelvane_viewer_lib::commands::sound
