/*
 * Turns the command line into a Settings value or the text of the first error. parse_settings()
 * walks the arguments once, starting from the defaults, and leaves numbers, picture formats and
 * key intervals to small parsers that return nothing for bad input. A repeated option overrides
 * its earlier value. Checks that involve two options wait until the walk is over, so options may
 * come in any order.
 */
#include "settings.h"

#include "version.h"

#include <charconv>
#include <cstdio>

namespace kelvane_demo {

namespace {

// The whole text has to be a decimal number. from_chars takes no leading space or sign for an
// unsigned value and reports overflow through ec; the end check turns down trailing characters, so
// "30fps" fails though 30 was read.
std::optional<unsigned> parse_unsigned(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "1920x1080@60" or "1920x1080" (30 fps).
std::optional<VideoFormat> parse_video(std::string_view text) {
  VideoFormat format;
  const auto x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto at = text.find('@', x);
  auto width = parse_unsigned(text.substr(0, x));
  // For "1920x1080@60", x is 4 and at is 9, so this takes 9 - 4 - 1 = 4 characters from position
  // 5: "1080". Without an "@" it takes the rest of the text.
  auto height = parse_unsigned(text.substr(x + 1, at == std::string_view::npos ? text.npos : at - x - 1));
  if (!width || !height) return std::nullopt;
  format.width = *width;
  format.height = *height;
  // Without an "@" the default of 30 fps from VideoFormat stays. A trailing "@" with nothing after
  // it is an error, since parse_unsigned() rejects empty text.
  if (at != std::string_view::npos) {
    auto fps = parse_unsigned(text.substr(at + 1));
    if (!fps) return std::nullopt;
    format.fps = *fps;
  }
  // Checked here once for both forms, so a returned format has a size the encoder takes and a rate
  // from 1 to 120.
  if (!is_valid_video_size(format.width, format.height) || format.fps < 1 || format.fps > 120) {
    return std::nullopt;
  }
  return format;
}

}  // namespace

// The word "never" is the one way to get kNeverKeyInterval. That constant is 0, so a typed "0" has
// to be refused here, or it would silently turn periodic key frames off.
std::optional<unsigned> parse_key_interval(std::string_view text) {
  if (text == "never") return kNeverKeyInterval;
  auto frames = parse_unsigned(text);
  if (!frames || *frames < 1 || *frames > kLongestKeyInterval) return std::nullopt;
  return frames;
}

// The defaults and limits in this text are written by hand, not taken from Settings or the checks
// in parse_settings(), so a change to either has to be repeated here.
std::string usage() {
  return "usage: kelvane-demo-server [options]\n"
         "  --listen HOST:PORT         address to serve (default 127.0.0.1:8080; port 0 picks one)\n"
         "  --tls-cert FILE            PEM certificate chain; with --tls-key serves https and wss\n"
         "  --tls-key FILE             PEM private key\n"
         "  --demo-user NAME           demo account name (default demo)\n"
         "  --demo-email ADDRESS       demo account e-mail (default demo@example.com)\n"
         "  --demo-password PASSWORD   demo account password (default kelvane-demo)\n"
         "  --password-iterations N    PBKDF2-HMAC-SHA256 rounds for stored passwords (default 100000)\n"
         "  --agent media|test|none    built-in agent of the machine \"demo-desktop\" (default media)\n"
         "  --video WxH[@FPS]          media agent picture (default 1280x720@30)\n"
         "  --protocol 1|2             stream protocol of the built-in agent (default 2: a key per\n"
         "                             direction when the viewer offers it; 1: as older agents)\n"
         "  --file-transfer on|off     whether the built-in agent takes part in file transfer under\n"
         "                             version 2 (default on; off: as a version-2 agent without it)\n"
         "  --receive-folder DIR       the built-in agent saves files the viewer sends into DIR\n"
         "                             (without it, it declines them)\n"
         "  --keyint N|never           media agent frames between key frames (default: 2 s of\n"
         "                             frames); never: only at the start, after a size change or a\n"
         "                             dropped picture, and when the viewer asks for one\n"
         "  --video-file PATH          media agent sends this H.264 Annex B file in a loop instead\n"
         "                             of its own picture, at the --video frame rate\n"
"  --machines N               list N machines in all (2 to 10000; default 2): the extra ones\n"
         "                             have made-up names, some online, and no agent\n"
         "  --test-control             enable the /test/ endpoints (loopback addresses only)\n"
         "  --state-file PATH          keep accounts, sessions and machines in PATH across restarts\n"
         "  --help, -h                 show this text and exit\n"
         "  --version                  show the version and exit\n";
}

std::string version_line() { return std::string("kelvane-demo-server ") + kelvane_viewer_lib::version(); }

std::variant<ParsedSettings, std::string> parse_settings(const std::vector<std::string>& args) {
  ParsedSettings parsed;
  Settings& s = parsed.settings;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Moves i onto the value, so the loop's own ++i then steps past it. The next argument is taken
    // whatever it looks like: "--listen --version" sets the listen address to "--version".
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    // Help and version only set a mark and parsing goes on, so a bad option elsewhere on the line
    // still gives an error.
    if (flag == "--help" || flag == "-h") {
      parsed.show_help = true;
    } else if (flag == "--version") {
      parsed.show_version = true;
    } else if (flag == "--test-control") {
      s.test_control = true;
    } else if (flag == "--listen" || flag == "--tls-cert" || flag == "--tls-key" ||
               flag == "--demo-user" || flag == "--demo-email" || flag == "--demo-password" ||
               flag == "--password-iterations" || flag == "--agent" || flag == "--video" ||
               flag == "--video-file" || flag == "--state-file" || flag == "--protocol" ||
               flag == "--keyint" || flag == "--machines" || flag == "--file-transfer" ||
               flag == "--receive-folder") {
      // Reached only by flags in the list above. A new option that takes a value needs an entry
      // there as well as its own block below; otherwise it ends as an unknown option.
      auto text = value();
      if (!text) return flag + " needs a value";
      if (flag == "--listen") s.listen = *text;
      if (flag == "--tls-cert") s.tls_cert = *text;
      if (flag == "--tls-key") s.tls_key = *text;
      if (flag == "--demo-user") s.demo_user = *text;
      if (flag == "--demo-email") s.demo_email = *text;
      if (flag == "--demo-password") s.demo_password = *text;
      if (flag == "--state-file") s.state_file = *text;
      if (flag == "--password-iterations") {
        auto rounds = parse_unsigned(*text);
        if (!rounds || *rounds < 1) return "--password-iterations needs a positive number";
        s.password_iterations = *rounds;
      }
      if (flag == "--machines") {
        auto count = parse_unsigned(*text);
        if (!count || *count < 2 || *count > 10000) return "--machines needs a number from 2 to 10000";
        s.machine_count = *count;
      }
      if (flag == "--agent") {
        if (*text == "media") s.agent = AgentMode::kMedia;
        else if (*text == "test") s.agent = AgentMode::kTest;
        else if (*text == "none") s.agent = AgentMode::kNone;
        else return "--agent must be media, test or none";
      }
      if (flag == "--protocol") {
        if (*text == "1") s.protocol_version = 1;
        else if (*text == "2") s.protocol_version = 2;
        else return "--protocol must be 1 or 2";
      }
      if (flag == "--video") {
        auto format = parse_video(*text);
        if (!format) return "--video needs WIDTHxHEIGHT[@FPS] with even sizes from 64x64 to 3840x2160 and 1-120 fps";
        // parse_video() returns a fresh VideoFormat, so the file and key interval set by earlier
        // options are carried over. Without this, "--keyint 60 --video 640x480" would lose the 60.
        format->file = s.video.file;
        format->key_interval = s.video.key_interval;
        s.video = *format;
      }
      if (flag == "--keyint") {
        auto frames = parse_key_interval(*text);
        if (!frames) return "--keyint needs a number of frames from 1 to 100000 or never";
        // An unset key_interval means the default length, which differs from a stored 0, meaning
        // never.
        s.video.key_interval = frames;
      }
      if (flag == "--video-file") s.video.file = *text;
      if (flag == "--receive-folder") {
        // An empty folder is how Settings says that files are declined, so an empty value is
        // refused instead of quietly meaning that.
        if (text->empty()) return "--receive-folder needs a folder";
        s.receive_folder = *text;
      }
      if (flag == "--file-transfer") {
        if (*text == "on") s.file_transfer = true;
        else if (*text == "off") s.file_transfer = false;
        else return "--file-transfer must be on or off";
      }
    } else {
      return "unknown option " + flag;
    }
  }
  // Tested after the loop because the two flags may come in either order; having neither is fine
  // and leaves TLS off.
  if (s.tls_cert.empty() != s.tls_key.empty()) return "--tls-cert and --tls-key go together";
  return parsed;
}

// Both limits are inclusive and each side is tested alone: 64x64 and 3840x2160 pass, while
// 1281x720 fails on its odd width and 2160x3840 on its height.
bool is_valid_video_size(unsigned width, unsigned height) {
  // The encoder wants even sizes; level 3.1 decoders cope with far less than this.
  return width >= 64 && height >= 64 && width <= 3840 && height <= 2160 && width % 2 == 0 &&
         height % 2 == 0;
}

}  // namespace kelvane_demo
