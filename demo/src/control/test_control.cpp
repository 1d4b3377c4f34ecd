/*
 * Turns HTTP requests under /test/ into calls on the agent and the relay and reports the outcome
 * as JSON. handle() works as one ordered chain: it parses the target and body, settles the session
 * id, answers the reading endpoints, turns away what is left that is not a POST, then runs the
 * commands that need no agent session and finally those that do. The order matters, since later
 * branches rely on the checks before them. Commands check their input before they act, and reading
 * endpoints that wait do so through the agent's recorder.
 */
#include "control/test_control.h"

#include "crypto/e2e_crypto.h"
#include "protocol/file_transfer.h"
#include "protocol/messages.h"
#include "protocol/utf8.h"
#include "server/api_routes.h"
#include "settings.h"
#include "util/hex.h"
#include "util/target.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <variant>

namespace kelvane_demo::control {

namespace asio = boost::asio;
using net::HttpResponse;
using nlohmann::json;
using server::json_error;

namespace {

// Both in milliseconds. The upper limit keeps a request from holding its coroutine for as long as
// the client likes.
constexpr long kDefaultWaitMs = 5000;
constexpr long kMaxWaitMs = 60000;

HttpResponse ok(const json& body) { return HttpResponse{200, body.dump()}; }

// Gives the fallback for a missing or empty parameter, for text that does not start with a number
// and for a number too large for long. Text after the digits is ignored, so "12x" reads as 12.
long number_param(const util::Target& target, std::string_view name, long fallback) {
  const std::string text = target.param(name);
  long value = fallback;
  if (text.empty() || std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) {
    return fallback;
  }
  return value;
}

// Clamped at both ends: timeout_ms=90000 waits 60000 ms, and timeout_ms=-5 becomes 0, which means
// a single check without waiting.
std::chrono::milliseconds wait_time(const util::Target& target) {
  return std::chrono::milliseconds(std::clamp(number_param(target, "timeout_ms", kDefaultWaitMs), 0L, kMaxWaitMs));
}

// A body without "mode" means "close". Any other word gives nothing, which the callers turn into a
// 400.
std::optional<net::CloseMode> close_mode(const json& body) {
  const std::string mode = body.value("mode", "close");
  if (mode == "close") return net::CloseMode::kCloseFrame;
  if (mode == "reset") return net::CloseMode::kReset;
  return std::nullopt;
}

// The byte strings of {"hex": "..."} or {"messages": ["...", ...]}; an error text otherwise.
std::variant<std::vector<net::Bytes>, std::string> messages_of(const json& body) {
  // Texts are collected first and decoded afterwards, so both forms share one decoding loop. "hex"
  // wins when both are present, and an empty "messages" array is valid and yields no messages.
  std::vector<std::string> texts;
  if (body.contains("hex") && body["hex"].is_string()) {
    texts.push_back(body["hex"].get<std::string>());
  } else if (body.contains("messages") && body["messages"].is_array()) {
    for (const auto& item : body["messages"]) {
      if (!item.is_string()) return std::string("messages must be hex strings");
      texts.push_back(item.get<std::string>());
    }
  } else {
    return std::string("Expected \"hex\" or \"messages\"");
  }
  std::vector<net::Bytes> messages;
  for (const auto& text : texts) {
    auto bytes = util::from_hex(text);
    // One bad text fails the whole list, so a caller never sends the first half of a batch. The
    // echo is cut to 64 characters to keep the error short.
    if (!bytes) return std::string("Invalid hex: ") + text.substr(0, 64);
    messages.push_back(std::move(*bytes));
  }
  return messages;
}

// Maps the relay's result to a status: 200 with the given body, 404 when there is no viewer, 409
// when the connection's kind rules the action out. The 500 after the switch covers a value that
// has no case.
HttpResponse relay_answer(server::Relay::Control result, const json& success) {
  switch (result) {
    case server::Relay::Control::done:
      return ok(success);
    case server::Relay::Control::no_viewer:
      return json_error(404, "No viewer connection");
    case server::Relay::Control::not_supported:
      return json_error(409, "Not available on TLS connections");
  }
  return json_error(500, "Unknown result");
}

// The "keyint" of /test/agent/video into `frames`: a number of frames, "never" or "default"
// (nothing). False for anything else.
bool read_key_interval(const json& value, std::optional<unsigned>& frames) {
  // An empty `frames` on success means "default", so callers must go by the returned bool and not
  // by whether `frames` holds a value.
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == "default") frames.reset();
    else if (text == "never") frames = kNeverKeyInterval;
    else return false;
    return true;
  }
  // Negative and fractional numbers fail this test. The range is then checked on the 64-bit value,
  // because a cast first would turn 4294967297 into 1 where unsigned has 32 bits.
  if (!value.is_number_unsigned()) return false;
  const auto number = value.get<std::uint64_t>();
  if (number < 1 || number > kLongestKeyInterval) return false;
  frames = static_cast<unsigned>(number);
  return true;
}

// The faults of /test/agent/files/send: each a number, all optional.
std::variant<agent::files::SendFaults, std::string> send_faults(const json& body) {
  agent::files::SendFaults faults;
  // No "faults" gives the default SendFaults, an ordinary transfer. Unknown keys are refused
  // further down, so a misspelt fault cannot pass as a transfer without one.
  if (!body.contains("faults")) return faults;
  if (!body["faults"].is_object()) return std::string("faults must be an object");
  for (const auto& [key, value] : body["faults"].items()) {
    if (!value.is_number_unsigned()) return "faults." + key + " must be a number";
    const auto number = value.get<std::uint64_t>();
    if (key == "corrupt_chunk") faults.corrupt_chunk = number;
    else if (key == "skip_chunk") faults.skip_chunk = number;
    else if (key == "extra_bytes") faults.extra_bytes = number;
    else if (key == "missing_bytes") faults.missing_bytes = number;
    else return "unknown fault " + key;
  }
  return faults;
}

// Uses the same key names that /test/agent/files/config accepts, so an answer can be posted back
// as a request.
json file_controls_json(const agent::files::FileControls& controls) {
  return {{"refuse", controls.refuse_offers},
          {"stall_window", controls.stall_window},
          {"stall_sending", controls.stall_sending}};
}

}  // namespace

// The request is held by reference and must stay alive while this coroutine is awaited.
asio::awaitable<std::optional<HttpResponse>> TestControl::handle(const net::HttpRequest& request) {
  auto target = util::parse_target(request.target);
  if (!target || !target->path.starts_with("/test/")) co_return std::nullopt;
  const std::string& path = target->path;
  // Everything else counts as a read: the reading branches below test only for "not POST", so they
  // do not tell GET from other methods.
  const bool post = request.method == "POST";

  // An empty POST body stays an empty object, so commands whose settings are all optional work
  // without one. Parsing with exceptions off yields a discarded value for broken JSON, which
  // becomes a 400.
  json body = json::object();
  if (post && !request.body.empty()) {
    body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) co_return json_error(400, "Expected a JSON object");
  }
  // The query parameter wins over the body's "session_id". When both are missing the id stays
  // empty, which the recorder takes as all sessions for events and as the latest session for
  // received messages.
  std::string session_id = target->param("session_id");
  if (session_id.empty() && body.contains("session_id") && body["session_id"].is_string()) {
    session_id = body["session_id"].get<std::string>();
  }
  agent::Recorder& recorder = agent_.recorder();

  // Answers 200 even without an agent session; the fields about it are then null, false or 0, so a
  // test can poll this while a session is still being set up.
  if (path == "/test/state" && !post) {
    auto session = agent_.session(session_id);
    co_return ok({{"relay", relay_.describe()},
                  {"agent_session", session ? json(session->id()) : json(nullptr)},
                  {"agent_session_open", session && session->is_open()},
                  {"agent_session_keyed", session && session->keyed()},
                  {"agent_verification_code",
                   session && session->verification_code() ? json(*session->verification_code())
                                                            : json(nullptr)},
                  {"agent_protocol_version", session ? session->protocol_version() : 0},
                  {"agent_file_transfer", session && session->file_transfers() != nullptr},
                  {"auto_key", agent_.send_key_at_once}});
  }
  // Without "type" the current events are returned at once. With type=received&count=3 the answer
  // waits for three such events; if time runs out the status is 408, but the body still lists what
  // was recorded. Counting includes events from before the request, so an earlier match satisfies
  // it immediately.
  if (path == "/test/agent/events" && !post) {
    const std::string type = target->param("type");
    const auto wanted = static_cast<std::size_t>(std::max(0L, number_param(*target, "count", 1)));
    bool satisfied = true;
    if (!type.empty()) {
      // A named predicate: g++ 12 mishandles lambda temporaries inside co_await expressions.
      const std::function<bool()> enough = [&] { return recorder.count(type, session_id) >= wanted; };
      // `enough` refers to locals of this coroutine, which stay in its frame while it is
      // suspended. The predicate must be a named object that outlives the wait, as wait() keeps
      // only a reference.
      satisfied = co_await recorder.wait(enough, wait_time(*target));
    }
    json events = session_id.empty() ? recorder.events() : recorder.events_of(session_id);
    co_return HttpResponse{satisfied ? 200u : 408u, json{{"events", events}}.dump()};
  }
  // The default count of 0 is met at once, so a plain request never waits. With an empty session
  // id each check looks up the latest session again, so a session that starts during the wait is
  // the one counted.
  if (path == "/test/agent/received" && !post) {
    const auto wanted = static_cast<std::size_t>(std::max(0L, number_param(*target, "count", 0)));
    const std::function<bool()> enough = [&] { return recorder.plaintext_count(session_id) >= wanted; };
    const bool satisfied = co_await recorder.wait(enough, wait_time(*target));
    co_return HttpResponse{satisfied ? 200u : 408u, recorder.received(session_id).dump()};
  }
  if (path == "/test/agent/audio-sent" && !post) {
    // The last sound messages the agent sent, [number from 1, wall-clock microseconds when sent].
    auto session = agent_.session(session_id);
    // A missing session and a session without sound give the same 409.
    auto sent = session ? session->audio_sent() : std::nullopt;
    if (!sent) co_return json_error(409, "Agent session sends no sound");
    json list = json::array();
    for (const auto& [number, when] : *sent) list.push_back({number, when});
    co_return ok({{"sent", std::move(list)}, {"session_id", session->id()}});
  }
  if (path == "/test/agent/files" && !post) {
    // What the session's file transfers did: the viewer's files and the agent's own.
    auto session = agent_.session(session_id);
    if (!session) co_return json_error(404, "No agent session");
    auto transfers = session->file_transfers();
    if (!transfers) co_return json_error(409, "No file transfer on this session");
    json answer = transfers->describe();
    answer["session_id"] = session->id();
    co_return ok(answer);
  }
  // From here on the request is a POST. A read of /test/agent/send gets 405 and one of /test/other
  // gets 404; the choice goes by prefix alone, so an unknown path under /test/agent/ gets 405 too.
  if (!post) co_return json_error(path.starts_with("/test/agent/") || path.starts_with("/test/viewer/") ? 405 : 404,
                                  "Not found or wrong method");

  // Restores the agent-wide settings and empties the recorder. Relay effects such as a silenced or
  // stalled viewer are not touched here. The controls are replaced before file_controls_changed()
  // is called, so whatever reacts to that call finds the new values.
  if (path == "/test/agent/reset") {
    recorder.clear();
    agent_.send_key_at_once = true;
    agent_.file_controls() = {};
    agent_.file_controls_changed();
    co_return ok({{"reset", true}});
  }
  // A body without "auto_key" changes nothing and reports the current setting.
  if (path == "/test/agent/config") {
    if (body.contains("auto_key")) {
      if (!body["auto_key"].is_boolean()) co_return json_error(400, "auto_key must be a boolean");
      agent_.send_key_at_once = body["auto_key"].get<bool>();
    }
    co_return ok({{"auto_key", agent_.send_key_at_once}});
  }
  if (path == "/test/agent/files/config") {
    // Faults of file transfer for every session: refuse offers, stop granting window, stop sending.
    agent::files::FileControls controls = agent_.file_controls();
    // Works on a copy that is stored only after every entry has passed: {"refuse": true, "other":
    // true} gets 400 and leaves "refuse" as it was. Settings not mentioned keep their values.
    // "session_id" is skipped because it may be in any body, though these controls apply to all
    // sessions.
    for (const auto& [key, value] : body.items()) {
      if (key == "session_id") continue;
      if (!value.is_boolean()) co_return json_error(400, key + " must be true or false");
      if (key == "refuse") controls.refuse_offers = value.get<bool>();
      else if (key == "stall_window") controls.stall_window = value.get<bool>();
      else if (key == "stall_sending") controls.stall_sending = value.get<bool>();
      else co_return json_error(400, "unknown setting " + key);
    }
    agent_.file_controls() = controls;
    agent_.file_controls_changed();
    co_return ok(file_controls_json(controls));
  }
  if (path == "/test/viewer/silence") {
    const std::string direction = body.value("direction", "both");
    if (direction != "to_viewer" && direction != "to_agent" && direction != "both") {
      co_return json_error(400, "direction must be \"to_viewer\", \"to_agent\" or \"both\"");
    }
    // The two flags are "silence towards the viewer" and "silence towards the agent", each true
    // unless the opposite direction was named: "to_viewer" gives true, false and "both" gives
    // true, true.
    co_return relay_answer(relay_.silence(session_id, direction != "to_agent", direction != "to_viewer"),
                           {{"silenced", direction}});
  }
  if (path == "/test/viewer/stall") co_return relay_answer(relay_.stall(session_id), {{"stalled", true}});
  if (path == "/test/viewer/resume") co_return relay_answer(relay_.resume(session_id), {{"resumed", true}});
  // Takes two requests. "hold" asks the relay to keep a viewer connection that gets replaced, and
  // a later "send" delivers a key on that held connection, or gets 404 when there is none. It sits
  // before the session lookup because it works through the relay alone.
  if (path == "/test/agent/late-key") {
    const std::string action = body.value("action", "send");
    if (action == "hold") {
      co_return relay_answer(relay_.keep_replaced_viewer(session_id), {{"holding", true}});
    }
    if (action != "send") co_return json_error(400, "action must be \"hold\" or \"send\"");
    std::vector<std::uint8_t> key;
    if (body.contains("hex")) {
      auto bytes = body["hex"].is_string() ? util::from_hex(body["hex"].get<std::string>()) : std::nullopt;
      if (!bytes) co_return json_error(400, "Invalid hex");
      key = std::move(*bytes);
    } else {
      // The key of an agent session the viewer no longer talks to: any other fresh key pair.
      const kelvane_viewer_lib::crypto::E2ECrypto other_agent;
      key.assign(other_agent.public_key().begin(), other_agent.public_key().end());
    }
    // The message is the type byte followed by the key. The key's length is not checked, so tests
    // can send malformed ones; {"hex": "0102"} makes a message of 3 bytes, while sent_len reports
    // the key's 2.
    net::Bytes message{kelvane_viewer_lib::protocol::kKeyExchange};
    message.insert(message.end(), key.begin(), key.end());
    if (!relay_.send_late_key(session_id, std::move(message))) {
      co_return json_error(404, "No held viewer connection");
    }
    co_return ok({{"sent_len", key.size()}});
  }
  if (path == "/test/viewer/close") {
    auto mode = close_mode(body);
    if (!mode) co_return json_error(400, "mode must be \"close\" or \"reset\"");
    if (!relay_.close_viewer(session_id, *mode)) co_return json_error(404, "No viewer connection");
    co_return ok({{"closed", true}});
  }

  // Every command below acts on an agent session and may use `session` without a null check. An
  // unknown path therefore gets "No agent session" or "Not found" depending on whether one exists,
  // with 404 either way.
  auto session = agent_.session(session_id);
  if (!session) co_return json_error(404, "No agent session");

  if (path == "/test/agent/send" || path == "/test/agent/send-raw") {
    auto parsed = messages_of(body);
    if (auto* problem = std::get_if<std::string>(&parsed)) co_return json_error(400, *problem);
    auto& messages = std::get<std::vector<net::Bytes>>(parsed);
    if (!session->is_open()) co_return json_error(409, "Agent session is closed");
    // Raw messages go out as given and need no shared key, so they also work before the key
    // exchange; sealed ones need the key and get 409 without it. Moving the elements out leaves
    // the vector's length intact, so the count in the answer still holds.
    if (path == "/test/agent/send-raw") {
      for (auto& message : messages) session->send_raw(std::move(message));
    } else {
      if (!session->keyed()) co_return json_error(409, "No shared key yet");
      for (const auto& message : messages) session->send_sealed(message);
    }
    co_return ok({{"sent", messages.size()}, {"session_id", session->id()}});
  }
  if (path == "/test/agent/key") {
    // A local copy, so cutting or padding it does not alter the session's own key. "hex" takes
    // precedence over "len", and without either the real key is sent.
    std::vector<std::uint8_t> key = session->public_key();
    if (body.contains("hex")) {
      auto bytes = body["hex"].is_string() ? util::from_hex(body["hex"].get<std::string>()) : std::nullopt;
      if (!bytes) co_return json_error(400, "Invalid hex");
      key = std::move(*bytes);
    } else if (body.contains("len")) {
      if (!body["len"].is_number_unsigned() || body["len"].get<std::uint64_t>() > 4096) {
        co_return json_error(400, "len must be a number from 0 to 4096");
      }
      // Shorter: the own key cut; longer: the own key followed by zero bytes.
      key.resize(body["len"].get<std::size_t>(), 0);
    }
    if (!session->is_open()) co_return json_error(409, "Agent session is closed");
    session->send_key(key);
    co_return ok({{"sent_len", key.size()}, {"session_id", session->id()}});
  }
  if (path == "/test/agent/video") {
    // Gives nothing for a missing, negative, fractional or oversized value. The limit is tested on
    // 64 bits before the value is narrowed; whether the size is usable is decided later by
    // is_valid_video_size.
    const auto size_of = [&](const char* key) -> std::optional<unsigned> {
      if (!body.contains(key) || !body[key].is_number_unsigned() || body[key].get<std::uint64_t>() > 100000) {
        return std::nullopt;
      }
      return body[key].get<unsigned>();
    };
    // {"still": true} stops new pictures (a remote screen where nothing changes), false resumes;
    // width and height change the picture's size. Either or both.
    // "keyint": frames between periodic key frames, "never", or "default".
    if (body.contains("still") && !body["still"].is_boolean()) co_return json_error(400, "still must be true or false");
    const bool keying = body.contains("keyint");
    std::optional<unsigned> key_interval;
    if (keying && !read_key_interval(body["keyint"], key_interval)) {
      co_return json_error(400, "keyint must be a number of frames from 1 to 100000, \"never\" or \"default\"");
    }
    // An empty body counts as a size request and so fails with 400 instead of quietly doing
    // nothing. {"still": true} alone skips the size check, while {"width": 640} alone fails
    // because both sides are needed.
    const bool sizing = body.contains("width") || body.contains("height") ||
                        (!body.contains("still") && !keying);
    const auto width = size_of("width");
    const auto height = size_of("height");
    if (sizing && (!width || !height || !is_valid_video_size(*width, *height))) {
      co_return json_error(400, "width and height must be even numbers from 64x64 to 3840x2160");
    }
    // All input has been checked by now, so a bad "keyint" cannot leave "still" already changed.
    // The answer echoes only the settings that were applied.
    if (!session->is_open()) co_return json_error(409, "Agent session is closed");
    json answer = {{"session_id", session->id()}};
    if (body.contains("still")) {
      if (!session->set_still(body["still"].get<bool>())) co_return json_error(409, "Agent session sends no video");
      answer["still"] = body["still"];
    }
    if (keying) {
      if (!session->set_key_interval(key_interval)) co_return json_error(409, "Agent session sends no video");
      answer["keyint"] = body["keyint"];
    }
    if (sizing) {
      if (!session->change_video_size(*width, *height)) co_return json_error(409, "Agent session sends no video");
      answer["width"] = *width;
      answer["height"] = *height;
    }
    co_return ok(answer);
  }
  if (path == "/test/agent/drop_video") {
    // {"count": N}: the next N video messages are dropped before they are sealed.
    if (!body.contains("count") || !body["count"].is_number_unsigned() || body["count"].get<std::uint64_t>() > 10000) {
      co_return json_error(400, "count must be a number from 0 to 10000");
    }
    if (!session->is_open()) co_return json_error(409, "Agent session is closed");
    // Narrowing is harmless after the limit of 10000 above. A count of 0 is accepted and passed on
    // like any other.
    const auto count = body["count"].get<unsigned>();
    if (!session->drop_video(count)) co_return json_error(409, "Agent session sends no video");
    co_return ok({{"dropping", count}, {"session_id", session->id()}});
  }
  if (path == "/test/agent/audio") {
    // {"silent": true}: the agent sends no sound messages until {"silent": false}.
    if (!body.contains("silent") || !body["silent"].is_boolean()) co_return json_error(400, "silent must be true or false");
    if (!session->is_open()) co_return json_error(409, "Agent session is closed");
    if (!session->set_silent(body["silent"].get<bool>())) co_return json_error(409, "Agent session sends no sound");
    co_return ok({{"silent", body["silent"]}, {"session_id", session->id()}});
  }
  if (path == "/test/agent/files/send" || path == "/test/agent/files/cancel") {
    auto transfers = session->file_transfers();
    if (!session->is_open()) co_return json_error(409, "Agent session is closed");
    if (!transfers) co_return json_error(409, "No file transfer on this session");
    if (path == "/test/agent/files/cancel") {
      // The limit is the largest 32-bit value: without it, 4294967297 would be cut to 1 and cancel
      // another transfer.
      if (!body.contains("id") || !body["id"].is_number_unsigned() || body["id"].get<std::uint64_t>() > 0xFFFFFFFF) {
        co_return json_error(400, "id must be a transfer id");
      }
      if (!transfers->cancel(body["id"].get<std::uint32_t>())) co_return json_error(404, "No such transfer");
      co_return ok({{"cancelled", body["id"]}, {"session_id", session->id()}});
    }
    // {"path": P} sends that file, {"size": N} N made-up bytes (byte i is i mod 251); "name"
    // names it (default: the path's file name, or "generated-N.bin").
    auto faults = send_faults(body);
    if (auto* problem = std::get_if<std::string>(&faults)) co_return json_error(400, *problem);
    std::optional<agent::files::FileSource> source;
    std::string name = body.contains("name") && body["name"].is_string() ? body["name"].get<std::string>() : "";
    // "path" wins over "size". A size above the protocol's limit matches neither branch and gets
    // the same 400 as a body with neither key. An empty or non-string "name" counts as absent:
    // "/tmp/a.txt" is then offered as "a.txt", and a size of 1000 as "generated-1000.bin".
    if (body.contains("path") && body["path"].is_string()) {
      const std::filesystem::path file = body["path"].get<std::string>();
      auto opened = agent::files::FileSource::open(file);
      if (auto* problem = std::get_if<std::string>(&opened)) co_return json_error(400, *problem);
      source = std::get<agent::files::FileSource>(std::move(opened));
      if (name.empty()) name = file.filename().string();
    } else if (body.contains("size") && body["size"].is_number_unsigned() &&
               body["size"].get<std::uint64_t>() <= kelvane_viewer_lib::protocol::kLargestFileSize) {
      const auto size = body["size"].get<std::uint64_t>();
      source = agent::files::FileSource::generated(size);
      if (name.empty()) name = "generated-" + std::to_string(size) + ".bin";
    } else {
      co_return json_error(400, "Expected \"path\" or \"size\"");
    }
    // Checked after the defaults are filled in, so a name taken from the path must pass too. The
    // length is in bytes, so a name with non-ASCII letters reaches the limit with fewer
    // characters.
    if (name.empty() || name.size() > kelvane_viewer_lib::protocol::kLongestFileName ||
        !kelvane_viewer_lib::protocol::is_valid_utf8(name)) {
      co_return json_error(400, "name must be 1 to 255 bytes of UTF-8");
    }
    // Read before the source is moved into send_file(), since the answer needs it afterwards.
    const std::uint64_t size = source->size();
    const std::uint32_t id = transfers->send_file(name, std::move(*source), std::get<agent::files::SendFaults>(faults));
    co_return ok({{"id", id}, {"name", name}, {"size", size}, {"session_id", session->id()}});
  }
  // Unlike the other session commands, this one does not ask whether the session is still open, so
  // closing a session that has already closed also answers 200.
  if (path == "/test/agent/close") {
    auto mode = close_mode(body);
    if (!mode) co_return json_error(400, "mode must be \"close\" or \"reset\"");
    session->close(*mode);
    co_return ok({{"closed", true}, {"session_id", session->id()}});
  }
  co_return json_error(404, "Not found");
}

}  // namespace kelvane_demo::control
