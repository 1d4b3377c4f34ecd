#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvane_demo {

enum class AgentMode { kNone, kTest, kMedia };

// Frames between the encoder's periodic key frames; kNeverKeyInterval for none (a key frame only
// at the start, after a size change, after a dropped picture and when the viewer asks).
inline constexpr unsigned kNeverKeyInterval = 0;
inline constexpr unsigned kLongestKeyInterval = 100000;

struct VideoFormat {
  unsigned width = 1280;
  unsigned height = 720;
  unsigned fps = 30;
  // Nothing: two seconds of frames (four in quality mode).
  std::optional<unsigned> key_interval;
  // An H.264 Annex B file played in a loop instead of the encoded synthetic desktop; empty: none.
  std::string file;
};

// "never" or a number of frames from 1 to kLongestKeyInterval (the text of --keyint).
std::optional<unsigned> parse_key_interval(std::string_view text);

// Even sizes from 64x64 to 3840x2160: what the media agent's encoder takes.
bool is_valid_video_size(unsigned width, unsigned height);

// Everything the demo server can be told on its command line, with its defaults.
struct Settings {
  std::string listen = "127.0.0.1:8080";
  std::string tls_cert;
  std::string tls_key;
  // The demo account created at start. The password is a setting like any other; its default is
  // printed at start so that a new user can sign in.
  std::string demo_user = "demo";
  std::string demo_email = "demo@example.com";
  std::string demo_password = "kelvane-demo";
  unsigned password_iterations = 100000;  // PBKDF2-HMAC-SHA256 rounds
  AgentMode agent = AgentMode::kMedia;
  bool test_control = false;
  std::string state_file;  // accounts, sessions and machines kept across restarts
  VideoFormat video;
  int protocol_version = 2;  // the built-in agent's stream protocol
  bool file_transfer = true;  // the built-in agent takes part in file transfer under version 2
  std::string receive_folder;  // where it saves received files; empty: it declines them
  // How many machines the fleet lists in all (at least the two built-in ones); the others have
  // no agent and never stream.
  unsigned machine_count = 2;
};

struct ParsedSettings {
  Settings settings;
  bool show_help = false;
  bool show_version = false;
};

// The settings from argv; an error text for an unknown flag or a bad value.
std::variant<ParsedSettings, std::string> parse_settings(const std::vector<std::string>& args);
std::string usage();
// "kelvane-demo-server 0.1.0": the line --version prints.
std::string version_line();

}  // namespace kelvane_demo
