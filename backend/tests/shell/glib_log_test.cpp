// GLib's messages (and so GTK's and WebKit's) written by our logger: our line format, our levels,
// KELVANE_LOG's filtering.
#include "log/filter.h"
#include "log/log.h"
#include "shell/glib_log.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::shell {
namespace {

// The check is non-fatal because gtest's fatal assertions need a function returning void. A bad
// directive string therefore records a failure and yields the off filter.
log::Filter parsed(const char* directives) {
  std::string error;
  auto filter = log::Filter::parse(directives, error);
  EXPECT_TRUE(filter) << error;
  return filter.value_or(log::Filter::off());
}

// Each line after its time stamp ("<time> <rest>"), so lines compare whole.
std::vector<std::string> without_time(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    // A last line without a newline is still kept.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const auto space = line.find(' ');
    // Cuts at the first space only, so the time stamp must not contain one. The padding of shorter
    // level names survives: "<time>  WARN x" becomes " WARN x", which is why the expected WARN and
    // INFO lines start with a space.
    lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
    start = end + 1;
  }
  return lines;
}

// Our logger writing to a scratch file with `directives` as its filter; GLib's writer is ours for
// the whole test program (GLib allows only one).
class GlibLogTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, not before each one.
  static void SetUpTestSuite() { route_glib_logs(); }

  // Each call opens a new file and overwrites out_, so a test calling this repeatedly must close
  // the previous file itself.
  void log_to_file(const char* directives) {
    out_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
    log::install(log::Settings{.out = out_, .colour = false, .filter = parsed(directives)});
  }

  std::vector<std::string> written() {
    // Stdio requires a flush or a reposition between writing and reading on the same stream; the
    // rewind then starts the read at the first line.
    std::fflush(out_);
    std::rewind(out_);
    std::string text;
    // The character is held as an int so that EOF stays distinct from a 0xFF byte.
    for (int c = std::fgetc(out_); c != EOF; c = std::fgetc(out_)) text += static_cast<char>(c);
    return without_time(text);
  }

  void TearDown() override {
    // The logger is moved to stderr before the file is closed, so that later messages do not go to
    // a closed stream.
    log::install(log::Settings{.out = stderr, .colour = false, .filter = log::Filter::default_filter()});
    if (out_) std::fclose(out_);
  }

  // Null means there is no file to close, as in the death test, which does not call log_to_file.
  std::FILE* out_ = nullptr;
};

// GLib's MESSAGE and INFO both become INFO. The trace filter lets the debug line through as well.
TEST_F(GlibLogTest, EachGlibLevelBecomesOneOfOurs) {
  log_to_file("trace");
  g_log_structured("Gtk", G_LOG_LEVEL_CRITICAL, "MESSAGE", "%s", "assertion failed");
  g_log_structured("Gtk", G_LOG_LEVEL_WARNING, "MESSAGE", "%s", "theme parsing error");
  g_log_structured("GLib-GIO", G_LOG_LEVEL_MESSAGE, "MESSAGE", "%s", "a message");
  g_log_structured("WebKit", G_LOG_LEVEL_INFO, "MESSAGE", "%s", "some information");
  g_log_structured("GStreamer", G_LOG_LEVEL_DEBUG, "MESSAGE", "%s", "a detail");
  EXPECT_EQ(written(), (std::vector<std::string>{
                           "ERROR kelvane_viewer_lib::shell::glib: assertion failed domain=Gtk",
                           " WARN kelvane_viewer_lib::shell::glib: theme parsing error domain=Gtk",
                           " INFO kelvane_viewer_lib::shell::glib: a message domain=GLib-GIO",
                           " INFO kelvane_viewer_lib::shell::glib: some information domain=WebKit",
                           "DEBUG kelvane_viewer_lib::shell::glib: a detail domain=GStreamer",
                       }));
}

// What GTK uses most: g_warning() and friends, GLib's older API with a printf-style message.
TEST_F(GlibLogTest, TheOlderLoggingCallsArriveToo) {
  log_to_file("info");
  g_log("Gdk", G_LOG_LEVEL_WARNING, "window %d lost its \"%s\"", 7, "surface");
  // Without a domain the line has no domain field at all, rather than an empty one.
  g_log(nullptr, G_LOG_LEVEL_MESSAGE, "no domain at all");
  EXPECT_EQ(written(), (std::vector<std::string>{
                           R"( WARN kelvane_viewer_lib::shell::glib: window 7 lost its "surface" domain=Gdk)",
                           " INFO kelvane_viewer_lib::shell::glib: no domain at all",
                       }));
}

TEST_F(GlibLogTest, KelvaneLogDirectivesFilterThem) {
  struct Case {
    const char* directives;
    std::vector<std::string> expected;
  };
  const std::string warning = " WARN kelvane_viewer_lib::shell::glib: careful domain=Gtk";
  const std::string debug = "DEBUG kelvane_viewer_lib::shell::glib: detail domain=Gtk";
  // A directive for a longer target overrides the general level: glib=error drops the warning that
  // info would pass. A directive also covers nested targets, so shell=debug lets both shell::glib
  // lines through despite the general error level.
  const Case cases[] = {
      {"info", {warning}},
      {"info,kelvane_viewer_lib::shell::glib=error", {}},
      {"error,kelvane_viewer_lib::shell=debug", {warning, debug}},
      {"off", {}},
  };
  for (const auto& c : cases) {
    log_to_file(c.directives);
    g_log("Gtk", G_LOG_LEVEL_WARNING, "careful");
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "detail");
    EXPECT_EQ(written(), c.expected) << c.directives;
    // Closed here because the next round opens another file; the null keeps TearDown from closing
    // the last one twice.
    std::fclose(out_);
    out_ = nullptr;
  }
}

// GLib aborts the process after an ERROR message: the line must be out before that.
TEST_F(GlibLogTest, AFatalMessageIsWrittenBeforeTheProcessEnds) {
  // In this style the child process re-executes the test binary instead of continuing from a fork,
  // so the suite's set-up runs again there and routes GLib's messages. The child logs to stderr
  // because that is the output EXPECT_DEATH matches against.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        log::install(log::Settings{.out = stderr, .colour = false, .filter = log::Filter::default_filter()});
        g_log("Gtk", G_LOG_LEVEL_ERROR, "cannot go on");
      },
      "ERROR kelvane_viewer_lib::shell::glib: cannot go on domain=Gtk");
}

}  // namespace
}  // namespace kelvane_viewer_lib::shell
