// Writes the seed corpora of the fuzz targets from real messages made by the real builders:
//   make_seed_corpus <fuzz/corpus directory>
#include "crypto/e2e_crypto.h"
#include "crypto/envelope.h"
#include "fixed_key.h"
#include "protocol/input_messages.h"
#include "protocol/media_messages.h"
#include "protocol/messages.h"
#include "protocol/protocol_hello.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kelvane_viewer_lib;
using protocol::Bytes;

namespace {

// One corpus file: write_all uses the name as the file name, so names must differ within a list or
// the later seed overwrites the earlier. The pointer is not owned; it has to point at a string
// literal, because envelopes() copies it out of a list that is gone when it returns.
struct Seed {
  const char* name;
  Bytes bytes;
};

// Copies exactly the characters of the view, with no terminator. A plain literal ends at its first
// NUL when it becomes a view.
Bytes from_text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Builds a key message around a chosen 32-byte key. The order of writes decides: fill first, then
// `start` over the front, then `last` over byte 31. With {0xED}, 0xFF and 0x7F the key is ED,
// thirty times FF, then 7F. `start` may hold at most 32 bytes, since the copy checks no bound.
Bytes low_order_key_message(std::initializer_list<std::uint8_t> start, std::uint8_t fill,
                            std::uint8_t last) {
  // Parentheses matter: they ask for 32 bytes of `fill`, while braces would make a vector of the
  // two values 32 and `fill`.
  Bytes key(32, fill);
  std::copy(start.begin(), start.end(), key.begin());
  key[31] = last;
  return protocol::build_key_exchange(key);
}

// The plaintexts an agent and a viewer really exchange.
std::vector<Seed> stream_messages() {
  Bytes video_data = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,
                      0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};
  // Has to agree with the 4 by 4 shape in cursor_shape below: four bytes a pixel make 64 bytes.
  Bytes cursor_pixels(4 * 4 * 4, 0xFF);
  const float samples[] = {0.0f, 0.25f, -0.25f, 0.5f, -1.0f, 1.0f};
  // An empty text builds to the 5 bytes that stand before the text. The clipboard target aborts if
  // a message of 5 bytes or fewer is accepted, so the added byte makes this one 6 long, just past
  // that limit.
  Bytes clipboard_empty = protocol::build_clipboard("");
  clipboard_empty.push_back(0);
  // "abc" builds to 5 + 3 = 8 bytes and the extra one makes 9. If it is accepted, the target
  // expects the rebuilt message to equal the first 8 and ignores the ninth.
  Bytes clipboard_extra = protocol::build_clipboard("abc");
  clipboard_extra.push_back(0xFF);
  // This list feeds two corpora, once as it stands and once sealed by envelopes(), where the
  // position in the list sets the nonce counter. Inserting a seed in the middle therefore changes
  // the sealed bytes of those after it.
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
  // One byte less and one byte more than a whole key. The key exchange target aborts if either
  // leads to a shared key, since only kPublicKeySize bytes may.
  Bytes short_key = protocol::build_key_exchange(std::span(key).first(31));
  Bytes long_key = protocol::build_key_exchange(key);
  long_key.push_back(0x01);
  // The last seed is a sealed envelope, which begins with the nonce's zero prefix, so it is meant
  // for the target's branch for messages that are not a key exchange.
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
  // Must be the key envelope_open_fuzz opens with. Under another key the seeds would fail
  // authentication and the fuzzer would start without an input that gets past opening.
  const auto key = fuzz::fixed_session_key();
  std::vector<Seed> seeds;
  std::uint64_t counter = 0;
  for (auto& message : stream_messages()) {
    // The counter goes up with each message, so the first is sealed under 0, the second under 1,
    // and no two in this loop share a nonce.
    seeds.push_back({message.name, *crypto::seal_envelope(key, counter++, message.bytes)});
  }
  // With no plaintext the envelope is exactly kEnvelopeOverhead bytes, the smallest size that can
  // open.
  seeds.push_back({"empty_plaintext", *crypto::seal_envelope(key, counter++, {})});
  // Sets all 64 counter bits, so the target's loop that reads the counter back from eight nonce
  // bytes is tried at its upper end. The running counter is left alone.
  seeds.push_back({"largest_counter", *crypto::seal_envelope(key, ~0ull, from_text("x"))});
  seeds.push_back({"bare_key_message_sealed", *crypto::seal_envelope(key, counter++, protocol::build_key_exchange(Bytes(32, 9)))});
  return seeds;
}

// Answers of the server's API as it sends them, and the error bodies of servers and proxies.
std::vector<Seed> server_bodies() {
  return {
      {"login", from_text(R"({"token":"3f9c2a7e0b4d41e8a6c5d2f1e0b9a8c7","user_id":"u-1","username":"ada"})")},
      {"login_extra_keys", from_text(R"({"username":"gr\u00fc\u00df","user_id":"7","token":"t","expires_in":3600,"roles":["user"]})")},
      {"login_without_user_id", from_text(R"({"token":"t","username":"ada"})")},
      {"machines", from_text(R"([{"id":"m-1","machine_name":"Studio PC","os_info":"Windows 11 Pro","is_online":true,"last_seen":"2026-12-15T09:30:00Z"},)"
                             R"({"id":"m-2","machine_name":"Laptop","os_info":null,"is_online":false,"last_seen":null},)"
                             R"({"id":"m-3","machine_name":"NAS \ud83d\udcbe","is_online":false}])")},
      {"machines_empty", from_text("[]")},
      {"machines_online_as_number", from_text(R"([{"id":"m-1","machine_name":"PC","is_online":1}])")},
      {"session", from_text(R"({"session_id":"5b0e6c1d-8a47-4f2e-9d3c-7e1a2b4c6d8f"})")},
      {"error", from_text(R"({"error":"Invalid username or password"})")},
      {"error_empty", from_text(R"({"error":""})")},
      {"error_not_text", from_text(R"({"error":{"code":401,"message":"unauthorized"}})")},
      {"error_html", from_text("<html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>")},
      {"deep_nesting", from_text(std::string(64, '[') + std::string(64, ']'))},
  };
}

// Calls as the page sends them, one per command, and the malformed lines the bridges refuse.
std::vector<Seed> bridge_calls() {
  // The doubled braces at the calls make `args` an object: {{"eventData", click}} is one key with
  // its value, whereas {"eventData", click} would be an array of two. For a command without
  // arguments the calls pass json::object(), because {} would become null.
  auto call = [](int id, const char* cmd, nlohmann::json args) {
    // dump() throws on text that is not valid UTF-8, so string arguments given here must be valid;
    // broken input has to be written as raw text instead.
    return from_text(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
  };
  // A byte vector becomes a JSON array of numbers, the form decode_arguments in the bridge target
  // checks element by element.
  const auto click = protocol::build_mouse_event({.x = 100, .y = 200, .button = protocol::MouseButton::main,
      .action = protocol::MouseAction::press, .wheel_delta = 0});
  const auto key = protocol::build_key_event({.virtual_key = 0x41, .scan_code = 0x1E, .release = false, .extended = false});
  const nlohmann::json server = "http://127.0.0.1:8080";
  const nlohmann::json token = "3f9c2a7e0b4d41e8a6c5d2f1e0b9a8c7";
  // Lines the helper cannot produce are spelled out: a text id, a missing key, wrong types. In
  // "byte_out_of_range" only the 1 is a whole number from 0 to 255, and "Login" differs from a
  // real command by case alone.
  return {
      {"login", call(1, "login", {{"serverUrl", server}, {"username", "ada"}, {"password", "correct horse"}})},
      {"register", call(2, "register", {{"serverUrl", server}, {"username", "ada"}, {"email", "ada@example.com"}, {"password", "pw"}})},
      {"list_machines", call(3, "list_machines", {{"serverUrl", server}, {"token", token}})},
      {"create_session", call(4, "create_session", {{"serverUrl", server}, {"token", token}, {"machineId", "m-1"}})},
      {"start_stream", call(5, "start_stream", {{"serverUrl", server}, {"token", token}, {"sessionId", "s-1"}})},
      {"stop_stream", call(6, "stop_stream", nlohmann::json::object())},
      {"send_input_mouse", call(7, "send_input", {{"eventData", click}})},
      {"send_input_key", call(8, "send_input", {{"eventData", key}})},
      {"get_frame", from_text(R"({"id":9,"cmd":"get_frame"})")},
      {"send_clipboard", call(10, "send_clipboard", {{"text", "gr\xC3\xBC\xC3\x9F"}})},
      {"get_remote_clipboard", call(11, "get_remote_clipboard", nlohmann::json::object())},
      {"get_remote_stats", from_text(R"({"id":"stats","cmd":"get_remote_stats","args":{}})")},
      {"byte_out_of_range", from_text(R"({"id":12,"cmd":"send_input","args":{"eventData":[1,256,-1,2.5]}})")},
      {"argument_wrong_type", from_text(R"({"id":13,"cmd":"login","args":{"serverUrl":5,"username":null,"password":[]}})")},
      {"unknown_command", from_text(R"({"id":14,"cmd":"Login","args":{}})")},
      {"missing_id", from_text(R"({"cmd":"get_frame"})")},
      {"args_not_object", from_text(R"({"id":15,"cmd":"get_frame","args":[1,2]})")},
      {"not_json", from_text(R"({"id":16,"cmd":"get_frame")")},
  };
}

// Page paths the window asks for: files, routes of the page, escapes and broken escapes.
std::vector<Seed> page_paths() {
  // "/%61ssets" decodes to "/assets". "broken_escapes" holds three ways to fail: one digit before
  // a slash, two characters that are not hex, and a percent sign at the end. "empty" gives a file
  // of zero bytes.
  return {
      {"root", from_text("/")},
      {"index", from_text("/index.html")},
      {"script", from_text("/assets/index-Ck4gV-6o.js")},
      {"style_escaped", from_text("/%61ssets/index-C4rhq_vo.css")},
      {"route", from_text("/session/m-1")},
      {"fallback_html", from_text("/help")},
      {"fallback_directory", from_text("/guide/")},
      {"utf8_escaped", from_text("/caf%C3%A9")},
      {"invalid_utf8_escaped", from_text("/%FF%C3%28%E2%82")},
      {"broken_escapes", from_text("/%2/%zz/%")},
      {"dot_segments", from_text("/assets/../../index.html")},
      {"empty", from_text("")},
  };
}

// start_stream's server address, session id and token, one per line.
std::vector<Seed> stream_addresses() {
  return {
      {"http", from_text("http://127.0.0.1:8080\ns-1\n3f9c2a7e0b4d41e8a6c5d2f1e0b9a8c7")},
      {"https_host", from_text("https://relay.example.com\n5b0e6c1d-8a47-4f2e-9d3c-7e1a2b4c6d8f\nt0k3n")},
      {"ipv6_trailing_slash", from_text("http://[::1]:9000/\ns\nt")},
      {"upper_case_scheme", from_text("HTTPS://Host.Example:443\ns\nt")},
      {"other_scheme", from_text("ftp://example.com\ns\nt")},
      {"no_scheme", from_text("127.0.0.1:8080\ns\nt")},
      {"query_in_values", from_text("http://h/base?x=1\na&b=c#d\n%41 %zz")},
      {"empty", from_text("\n\n")},
  };
}

// Server addresses as users enter them, each with a Location a server might redirect to.
std::vector<Seed> server_addresses() {
  return {
      {"http_loopback", from_text("http://127.0.0.1:8080\n/api/machines/")},
      {"https_name", from_text("https://Relay.Example.com\nhttps://relay.example.com:8443/api/machines")},
      {"ipv6_default_port", from_text("http://[::1]:80\n//[fe80::1%25eth0]/x")},
      {"trailing_slash_query", from_text("http://h:0080/?a=1\n../other?x#frag")},
      {"other_scheme_redirect", from_text("http://h\nftp://h/file")},
      {"no_scheme", from_text("relay.example.com\n")},
      {"port_out_of_range", from_text("http://h:65536\n")},
  };
}

// Opening requests a development bridge sees: the page's own, and others' (origin, target, then
// 1 when the request asks for the upgrade).
std::vector<Seed> upgrade_requests() {
  // Has to equal the token constant in dev_bridge_upgrade_fuzz, or the "page" seeds would be
  // refused for their token.
  const std::string token = "6b1f0c9e2d4a8b7c3e5f1a0d9c8b7a6e5f4d3c2b1a0f9e8d7c6b5a4f3e2d1c0b";
  // The target takes the lowest bit of the last byte as the upgrade flag and cuts that byte off
  // before it splits origin and target. "%36" is the escaped first character of the token, and the
  // wrong token has the right length of 64, so only its content differs.
  return {
      {"page", from_text("http://localhost:5173\n/?token=" + token + "\x01")},
      {"page_escaped_token", from_text("http://127.0.0.1:5173\n/?v=1&token=%36" + token.substr(1) + "\x01")},
      {"wrong_token", from_text("http://localhost:5173\n/?token=" + std::string(64, '0') + "\x01")},
      {"other_origin", from_text("https://evil.example\n/?token=" + token + "\x01")},
      {"other_path", from_text("http://localhost:5173\n/ws?token=" + token + "\x01")},
      {"no_upgrade", from_text("http://localhost:5173\n/?token=" + token + "\x00")},
      {"no_origin", from_text("\n/?token\x01")},
  };
}

// Answers to the version offer: the one that switches, other versions and flags, a short one, one
// with bytes for later versions, and a message of another type.
std::vector<Seed> version_answers() {
  // The first number is the version, the second the flags. The two bytes added next stand after a
  // complete answer.
  Bytes longer = protocol::build_protocol_hello({2, 0});
  longer.insert(longer.end(), {0x01, 0xFF});
  return {
      {"answer_version_2", protocol::build_protocol_hello({2, 0})},
      {"answer_version_1", protocol::build_protocol_hello({1, 0})},
      {"answer_version_3", protocol::build_protocol_hello({3, 0})},
      {"answer_flags_set", protocol::build_protocol_hello({2, 0x80})},
      {"answer_too_short", Bytes{0x20, 2}},
      {"answer_longer", longer},
      {"not_an_answer", protocol::build_clipboard("2")},
  };
}

// Existing files of the same name are replaced, and other files in the directory stay. A failed
// write returns false at once and keeps what was written before; a directory that cannot be
// created throws instead.
bool write_all(const std::filesystem::path& directory, const std::vector<Seed>& seeds) {
  std::filesystem::create_directories(directory);
  for (const auto& seed : seeds) {
    // Binary mode keeps newline bytes in the seeds from being translated on Windows.
    std::ofstream out(directory / seed.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    // A file that did not open leaves the stream failed as well, so this one test covers opening
    // and writing.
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
  // Each directory is named after the target that reads it. && stops at the first failure, so
  // later corpora are then neither built nor written.
  const bool ok = write_all(root / "envelope_open_fuzz", envelopes()) &&
                  write_all(root / "key_message_fuzz", key_messages()) &&
                  write_all(root / "clipboard_stats_fuzz", stream_messages()) &&
                  write_all(root / "server_records_fuzz", server_bodies()) &&
                  write_all(root / "bridge_call_fuzz", bridge_calls()) &&
                  write_all(root / "asset_lookup_fuzz", page_paths()) &&
                  write_all(root / "stream_address_fuzz", stream_addresses()) &&
                  write_all(root / "http_target_fuzz", server_addresses()) &&
                  write_all(root / "dev_bridge_upgrade_fuzz", upgrade_requests()) &&
                  write_all(root / "protocol_hello_fuzz", version_answers());
  if (!ok) std::fprintf(stderr, "cannot write the corpus under %s\n", argv[1]);
  // Exit status 2 is kept for wrong usage, 1 for a corpus that could not be written.
  return ok ? 0 : 1;
}
