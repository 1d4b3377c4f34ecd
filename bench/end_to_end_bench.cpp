/*
 * Measures how long a video frame takes from the agent's send stamp until the viewer process has
 * answered get_frame with it, and what that costs the viewer in CPU and memory. Each picture
 * setting gets its own demo server: a bare client in this process receives a stream first and
 * gives the floor, then a Session drives the viewer through the warm-up and the measured window. A
 * last run leaves one get_frame waiting to show the viewer's cost at rest. Latencies are plain
 * differences between the agent's stamp and the arrival time here, so both ends must read the same
 * clock.
 */
#include "end_to_end_bench.h"

#include "crypto/e2e_crypto.h"
#include "measure.h"
#include "net/websocket_client.h"
#include "protocol/messages.h"
#include "runtime/thread_pool.h"
#include "support/demo_agent_online.h"
#include "support/demo_server_process.h"
#include "viewer_process.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

namespace kelvane_viewer_lib::bench {

namespace {

using testing::DemoServerProcess;

constexpr std::uint8_t kVideo = 0x01;
// The base64 text starts right after this prefix. An answer of null has no quote there, so it does
// not match and message_head reports no message.
constexpr std::string_view kAnswerPrefix = "\"ok\":\"";
// What the demo agent logs when a stream ends: its own count of frames it never sent.
constexpr std::string_view kStreamStopped = "Stream stopped: ";

// Empty when no path was compiled in or nothing exists at that path; run_end_to_end then skips the
// whole bench.
std::string viewer_binary() {
#ifdef KV_VIEWER_BINARY
  if (std::filesystem::exists(KV_VIEWER_BINARY)) return KV_VIEWER_BINARY;
#endif
  return {};
}

// The demo server logs what its agent did; the viewer only what goes wrong (its frame lines
// would otherwise cost it time on every hundredth frame and fill the table).
class ChildLogLevels {
 public:
  // Children take their environment when they start, so this object has to exist before the server
  // and the viewer are created. The old value is copied because setenv may invalidate the pointer
  // getenv returned.
  ChildLogLevels() {
    if (const char* old = std::getenv("KELVANE_LOG")) old_ = old;
    setenv("KELVANE_LOG", "warn,kelvane_demo::agent::media::media_streamer=info", 1);
  }
  ~ChildLogLevels() {
    // A variable that was set but empty is restored as empty; only one that was unset is removed
    // again.
    if (old_) setenv("KELVANE_LOG", old_->c_str(), 1);
    else unsetenv("KELVANE_LOG");
  }
  ChildLogLevels(const ChildLogLevels&) = delete;
  ChildLogLevels& operator=(const ChildLogLevels&) = delete;

 private:
  std::optional<std::string> old_;
};

// One viewer, signed in to one demo server, driven call by call.
class Session {
 public:
  // The session is created only once the agent is online, and the constructor returns only after
  // start_stream has answered null. A finished Session is therefore ready for get_frame.
  Session(const DemoServerProcess& server, const std::string& viewer_path) : viewer_(viewer_path) {
    const std::string token = server.login();
    if (!test_support::wait_for_demo_agent(server, token)) throw std::runtime_error("the demo agent did not come online");
    const std::string session_id = server.create_session(token);
    const nlohmann::json args{{"serverUrl", server.url()}, {"token", token}, {"sessionId", session_id}};
    const auto answer = call("start_stream", args.dump());
    if (answer.text.find("\"ok\":null") == std::string::npos) {
      throw std::runtime_error("start_stream failed: " + answer.text);
    }
  }

  // Takes the next line as the answer without comparing ids, so it may be used only while no other
  // request is outstanding. Overlapping requests go through send and next.
  HeadlessViewer::Line call(const std::string& cmd, const std::string& args = "{}", int timeout_ms = 20000) {
    viewer_.call(++id_, cmd, args);
    return viewer_.next_line(timeout_ms);
  }
  void send(const std::string& cmd) { viewer_.call(++id_, cmd); }
  HeadlessViewer::Line next(int timeout_ms) { return viewer_.next_line(timeout_ms); }
  pid_t pid() const { return viewer_.pid(); }

 private:
  HeadlessViewer viewer_;
  std::uint64_t id_ = 0;
};

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The first bytes of a message (up to 15) from the start of its base64 text: for video the
// type (0), the send stamp (1..8), the key-frame flag (9) and the frame number (10..13).
struct MessageHead {
  // Room for five base64 groups of three bytes each, one byte more than the 14-byte video header
  // needs.
  std::array<std::uint8_t, 15> bytes{};
  std::size_t size = 0;
};

// Decodes at most 20 characters, so reading the header costs the same for a small frame and a
// large key frame.
std::optional<MessageHead> message_head(const std::string& line) {
  const auto at = line.find(kAnswerPrefix);
  if (at == std::string::npos) return std::nullopt;
  MessageHead head;
  const char* text = line.data() + at + kAnswerPrefix.size();
  const char* end = line.data() + line.size();
  // The bound on the text pointer keeps a short message from being read past the end of the line.
  for (std::size_t group = 0; group < 5 && text + 4 <= end; ++group, text += 4) {
    std::uint32_t bits = 0;
    std::size_t decoded = 3;
    for (std::size_t i = 0; i < 4; ++i) {
      int value = base64_value(text[i]);
      // Padding counts as zero bits and takes one byte off the group: "AQ==" gives bits 0x010000
      // and one decoded byte, 0x01. Other characters outside the alphabet reject the line.
      if (text[i] == '=') {
        value = 0;
        --decoded;
      } else if (value < 0) {
        return std::nullopt;
      }
      bits = bits << 6 | static_cast<std::uint32_t>(value);
    }
    // The group holds 24 bits, so its bytes come out with shifts of 16, 8 and 0.
    for (std::size_t i = 0; i < decoded; ++i) head.bytes[head.size++] = static_cast<std::uint8_t>(bits >> (16 - 8 * i));
    if (decoded < 3) break;
  }
  if (head.size == 0) return std::nullopt;
  return head;
}

// The lowest byte comes first: 2C 01 00 00 reads as 300. The range must lie inside the array, and
// size may be at most 8.
template <std::size_t N>
std::uint64_t little_endian(const std::array<std::uint8_t, N>& bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
  return value;
}

// The agent's own drop count, from its log line at the end of the stream.
std::size_t agent_dropped(const DemoServerProcess& server) {
  // The log line arrives some time after the stream has ended, so the output is searched up to 60
  // times, 50 ms apart, about three seconds in all. The result is 0 if no such line turns up.
  for (int attempt = 0; attempt < 60; ++attempt) {
    for (const auto& line : server.output_lines()) {
      const auto at = line.find(kStreamStopped);
      if (at == std::string::npos) continue;
      // "... {} video frames sent, {} dropped while ..."
      const auto comma = line.find(", ", at);
      // stoul stops at the first character that is not a digit, so "120 video frames sent, 3
      // dropped while" gives 3.
      if (comma != std::string::npos) return std::stoul(line.substr(comma + 2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

// The floor: the same kind of stream received in the bench process by a bare client (the
// WebSocket client and the cipher, nothing else: no session state, queue, base64, JSON or pipe).
// Latencies in ms of the video messages that arrive in the window after the warm-up.
boost::asio::awaitable<std::vector<double>> bare_client_latencies(std::string url, double warm_up_s,
                                                                  double measure_s) {
  namespace websocket = net::websocket;
  auto connected = co_await websocket::connect(url);
  if (auto* failure = std::get_if<websocket::ConnectFailure>(&connected)) {
    throw std::runtime_error("bare client: " + failure->description);
  }
  auto& halves = std::get<websocket::Halves>(connected);
  crypto::E2ECrypto cipher;
  // The viewer's public key goes out first. The agent's key arrives as an ordinary message in the
  // loop below, and no frame can be decrypted before it.
  const auto key_message = protocol::build_key_exchange(cipher.public_key());
  if (auto error = co_await halves.sender->send_binary(key_message)) throw std::runtime_error("bare client: " + *error);
  std::vector<double> latencies_ms;
  const auto start = Clock::now();
  while (seconds_since(start) < warm_up_s + measure_s) {
    auto item = co_await halves.receiver.next();
    auto* binary = std::get_if<websocket::BinaryMessage>(&item);
    if (binary == nullptr) throw std::runtime_error("bare client: the stream ended");
    // Stamped before decryption, so a message's own decryption is not in its latency, though time
    // spent on earlier messages can be.
    const std::uint64_t arrived_us = realtime_us();
    // Key messages are not encrypted, so they must be picked out before decrypt sees them. The key
    // follows the type byte.
    if (protocol::is_key_exchange(binary->bytes)) {
      cipher.derive_shared_key(std::span(binary->bytes).subspan(1));
      continue;
    }
    auto plaintext = cipher.decrypt(binary->bytes);
    if (!plaintext || plaintext->size() < 14 || (*plaintext)[0] != kVideo || seconds_since(start) < warm_up_s) continue;
    std::uint64_t sent_us = 0;
    for (std::size_t i = 0; i < 8; ++i) sent_us |= std::uint64_t{(*plaintext)[1 + i]} << (8 * i);
    // Both values become doubles before the subtraction, so a stamp slightly later than the
    // arrival gives a small negative latency instead of a huge unsigned one. A difference of 500
    // microseconds is stored as 0.5.
    latencies_ms.push_back((static_cast<double>(arrived_us) - static_cast<double>(sent_us)) / 1000.0);
  }
  co_await halves.sender->send_close();
  co_return latencies_ms;
}

std::vector<double> floor_latencies(const DemoServerProcess& server, const EndToEndSettings& settings) {
  const std::string token = server.login();
  if (!test_support::wait_for_demo_agent(server, token)) throw std::runtime_error("the demo agent did not come online");
  const std::string session_id = server.create_session(token);
  std::string url = server.url();
  url.replace(0, 4, "ws");  // http -> ws
  url += "/ws/viewer?session_id=" + session_id + "&token=" + token;
  // Blocks this thread until the client is done; an exception thrown in the coroutine comes out of
  // get().
  return boost::asio::co_spawn(runtime::pool(),
                               bare_client_latencies(url, settings.warm_up_seconds, settings.measure_seconds),
                               boost::asio::use_future)
      .get();
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

EndToEndRow measure_picture(const EndToEndSettings& settings, const EndToEndSettings::Picture& picture,
                            const std::string& viewer_path) {
  // Declared before the server and the session so that both children inherit the log levels, and
  // destroyed after them.
  ChildLogLevels log_levels;
  DemoServerProcess server({"--agent", "media", "--video",
                            fmt::format("{}x{}@{}", picture.width, picture.height, picture.fps),
                            "--password-iterations", "1000"});
  EndToEndRow row{picture.width, picture.height, picture.fps};
  {
    const auto floor = floor_latencies(server, settings);
    row.floor_p50_ms = percentile(floor, 0.5);
    row.floor_p99_ms = percentile(floor, 0.99);
  }
  // Started only after the floor has been measured, so the viewer and the bare client never
  // compete for the machine.
  Session session(server, viewer_path);

  std::vector<double> latencies_ms;
  std::vector<double> delta_latencies_ms;  // frames that are not key frames
  std::size_t messages = 0, videos = 0, missing = 0;
  // Kept up to date during the warm-up too, so a gap just before the first counted frame is
  // noticed.
  std::optional<std::uint64_t> last_frame_number;
  const auto start = Clock::now();
  std::optional<Clock::time_point> window_start;
  double cpu_start = 0;
  for (;;) {
    const double elapsed = seconds_since(start);
    // The window opens on the first pass after the warm-up, and the CPU baseline is taken at the
    // same moment so that start-up work stays out of the percentage.
    if (!window_start && elapsed >= settings.warm_up_seconds) {
      window_start = Clock::now();
      cpu_start = process_cpu_seconds_of(session.pid());
    }
    // Checked only between calls, so the window can run over by one get_frame. The rates below
    // divide by the real length, not the configured one.
    if (window_start && seconds_since(*window_start) >= settings.measure_seconds) break;
    const auto answer = session.call("get_frame", "{}", 10000);
    const auto head = message_head(answer.text);
    if (!head) throw std::runtime_error("get_frame gave no message: " + answer.text.substr(0, 200));
    // Other messages count towards the message rate only; they take no part in the latency or gap
    // figures.
    if (head->bytes[0] != kVideo) {
      if (window_start) ++messages;
      continue;
    }
    if (head->size < 14) throw std::runtime_error("a video message too short for its header: " + answer.text);
    const std::uint64_t frame_number = little_endian(head->bytes, 10, 4);
    if (window_start) {
      ++messages;
      ++videos;
      const auto sent_us = little_endian(head->bytes, 1, 8);
      latencies_ms.push_back((static_cast<double>(answer.arrived_us) - static_cast<double>(sent_us)) / 1000.0);
      // Bit 0 of byte 9 marks a key frame; frames without it also go into the delta list.
      if ((head->bytes[9] & 0x01) == 0) delta_latencies_ms.push_back(latencies_ms.back());
      // Number 13 after 10 adds 2 missing frames. The comparison also keeps a repeated or lower
      // number from wrapping the unsigned subtraction.
      if (last_frame_number && frame_number > *last_frame_number + 1) missing += frame_number - *last_frame_number - 1;
    }
    last_frame_number = frame_number;
  }
  row.seconds = seconds_since(*window_start);
  // 0.3 CPU seconds over a 6 second window is 5 percent of one core.
  row.viewer_cpu_percent = 100.0 * (process_cpu_seconds_of(session.pid()) - cpu_start) / row.seconds;
  row.viewer_rss_mib = mib(resident_kib_of(session.pid()));
  row.viewer_peak_rss_mib = mib(peak_resident_kib_of(session.pid()));
  row.messages_per_s = static_cast<double>(messages) / row.seconds;
  row.video_per_s = static_cast<double>(videos) / row.seconds;
  row.video_missing = missing;
  row.latency_p50_ms = percentile(latencies_ms, 0.5);
  row.latency_p99_ms = percentile(latencies_ms, 0.99);
  row.latency_max_ms = percentile(latencies_ms, 1.0);
  row.delta_p99_ms = percentile(delta_latencies_ms, 0.99);
  // The stream has to end before the agent logs its count. No get_frame is outstanding here, so
  // call reads the right answer.
  session.call("stop_stream");
  row.agent_dropped = agent_dropped(server);
  return row;
}

IdleRow measure_idle(const EndToEndSettings& settings, const std::string& viewer_path) {
  ChildLogLevels log_levels;
  // The scriptable agent keys the session and then sends nothing on its own.
  DemoServerProcess server(DemoServerProcess::test_flags());
  Session session(server, viewer_path);
  // Sent without reading an answer, since call would block here until its timeout.
  session.send("get_frame");  // waits for a message that never comes, as the page's loop would
  std::this_thread::sleep_for(std::chrono::duration<double>(settings.idle_settle_seconds));
  IdleRow row;
  // Read after the settling time, so the work of starting the stream is not charged to the idle
  // period.
  const double cpu_start = process_cpu_seconds_of(session.pid());
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(settings.idle_seconds));
  row.seconds = seconds_since(start);
  row.viewer_cpu_percent = 100.0 * (process_cpu_seconds_of(session.pid()) - cpu_start) / row.seconds;
  row.viewer_rss_mib = mib(resident_kib_of(session.pid()));
  session.send("stop_stream");
  // Both answers (the waiting get_frame ends with null), in whichever order they come.
  session.next(10000);
  session.next(10000);
  return row;
}

}  // namespace

// Runs the pictures one after another and the idle case last, so no two measurements overlap. If
// either binary is absent the result has no rows, only the reason in skipped.
EndToEndResult run_end_to_end(const EndToEndSettings& settings) {
  EndToEndResult result;
  const std::string viewer = viewer_binary();
  if (viewer.empty() || DemoServerProcess::binary_path().empty()) {
    result.skipped = "kelvane-viewer or kelvane-demo-server is not built (configure with KV_WITH_DEMO=ON)";
    return result;
  }
  for (const auto& picture : settings.pictures) result.rows.push_back(measure_picture(settings, picture, viewer));
  result.idle = measure_idle(settings, viewer);
  return result;
}

}  // namespace kelvane_viewer_lib::bench
