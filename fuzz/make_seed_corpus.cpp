// Writes the seed corpora of the fuzz targets from real messages made by the real builders:
//   make_seed_corpus <fuzz/corpus directory>
#include "crypto/e2e_crypto.h"
#include "crypto/envelope.h"
#include "fixed_key.h"
#include "protocol/input_messages.h"
#include "protocol/media_messages.h"
#include "protocol/messages.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kelvane_viewer_lib;
using protocol::Bytes;

namespace {

struct Seed {
  const char* name;
  Bytes bytes;
};

Bytes from_text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes low_order_key_message(std::initializer_list<std::uint8_t> start, std::uint8_t fill,
                            std::uint8_t last) {
  Bytes key(32, fill);
  std::copy(start.begin(), start.end(), key.begin());
  key[31] = last;
  return protocol::build_key_exchange(key);
}

// The plaintexts an agent and a viewer really exchange.
std::vector<Seed> stream_messages() {
  Bytes video_data = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,
                      0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};
  Bytes cursor_pixels(4 * 4 * 4, 0xFF);
  const float samples[] = {0.0f, 0.25f, -0.25f, 0.5f, -1.0f, 1.0f};
  Bytes clipboard_empty = protocol::build_clipboard("");
  clipboard_empty.push_back(0);
  Bytes clipboard_extra = protocol::build_clipboard("abc");
  clipboard_extra.push_back(0xFF);
  return {
      {"clipboard_ascii", protocol::build_clipboard("hello from the viewer")},
      {"clipboard_utf8", protocol::build_clipboard("gr\xC3\xBC\xC3\x9F dich \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x8E\x89")},
      {"clipboard_empty", clipboard_empty},
      {"clipboard_extra_byte", clipboard_extra},
      {"stats", protocol::build_system_stats(1234, 6144, 16384, 321)},
      {"stats_extreme", protocol::build_system_stats(0xFFFFFFFF, ~0ull, ~0ull, 0xFFFFFFFF)},
      {"video_key_frame", protocol::build_video_frame({.timestamp = 1700000000000000, .key_frame = true, .sequence = 1}, video_data)},
      {"audio_stereo", protocol::build_audio_frame(48000, 2, samples)},
      {"cursor_move", protocol::build_cursor_update({.visible = true, .x = 640, .y = 360, .shape = std::nullopt})},
      {"cursor_shape", protocol::build_cursor_update({.visible = true, .x = 10, .y = 20,
           .shape = protocol::CursorShape{.width = 4, .height = 4, .hotspot_x = 1, .hotspot_y = 1, .rgba = cursor_pixels}})},
      {"mouse_wheel", protocol::build_mouse_event({.x = 32768, .y = 16384, .button = protocol::MouseButton::main,
           .action = protocol::MouseAction::wheel, .wheel_delta = -120})},
      {"mouse_press", protocol::build_mouse_event({.x = 100, .y = 200, .button = protocol::MouseButton::secondary,
           .action = protocol::MouseAction::press, .wheel_delta = 0})},
      {"key_release_extended", protocol::build_key_event({.virtual_key = 0x25, .scan_code = 0, .release = true, .extended = true})},
      {"stream_mode_quality", protocol::build_stream_mode(protocol::StreamMode::quality)},
  };
}

std::vector<Seed> key_messages() {
  crypto::E2ECrypto cipher;
  const auto& key = cipher.public_key();
  Bytes short_key = protocol::build_key_exchange(std::span(key).first(31));
  Bytes long_key = protocol::build_key_exchange(key);
  long_key.push_back(0x01);
  return {
      {"viewer_key", protocol::build_key_exchange(key)},
      {"key_31_bytes", short_key},
      {"key_33_bytes", long_key},
      {"type_byte_only", {0x06}},
      {"low_order_zero", low_order_key_message({}, 0x00, 0x00)},
      {"low_order_one", low_order_key_message({0x01}, 0x00, 0x00)},
      {"non_canonical_p", low_order_key_message({0xED}, 0xFF, 0x7F)},
      {"envelope_not_key", *crypto::seal_envelope(fuzz::fixed_session_key(), 0, protocol::build_stream_mode(protocol::StreamMode::low_latency))},
  };
}

std::vector<Seed> envelopes() {
  const auto key = fuzz::fixed_session_key();
  std::vector<Seed> seeds;
  std::uint64_t counter = 0;
  for (auto& message : stream_messages()) {
    seeds.push_back({message.name, *crypto::seal_envelope(key, counter++, message.bytes)});
  }
  seeds.push_back({"empty_plaintext", *crypto::seal_envelope(key, counter++, {})});
  seeds.push_back({"largest_counter", *crypto::seal_envelope(key, ~0ull, from_text("x"))});
  seeds.push_back({"bare_key_message_sealed", *crypto::seal_envelope(key, counter++, protocol::build_key_exchange(Bytes(32, 9)))});
  return seeds;
}

bool write_all(const std::filesystem::path& directory, const std::vector<Seed>& seeds) {
  std::filesystem::create_directories(directory);
  for (const auto& seed : seeds) {
    std::ofstream out(directory / seed.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    if (!out) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const bool ok = write_all(root / "envelope_open_fuzz", envelopes()) &&
                  write_all(root / "key_message_fuzz", key_messages()) &&
                  write_all(root / "clipboard_stats_fuzz", stream_messages());
  if (!ok) std::fprintf(stderr, "cannot write the corpus under %s\n", argv[1]);
  return ok ? 0 : 1;
}
