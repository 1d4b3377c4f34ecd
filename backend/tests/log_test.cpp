/*
 * Checks the way of a log event from filter text to written line. The first tests turn directives,
 * given directly or as an environment value, into a Filter and ask it for a target's level. The
 * next format a hand-made spdlog event with a fixed time, so that whole lines can be compared as
 * text, and check how fields join a message. The last test installs settings with a temporary file
 * as output and reads back what named loggers wrote; installed settings outlive it, so it ends by
 * installing others that do not use its file.
 */
#include "log/fields.h"
#include "log/filter.h"
#include "log/line_format.h"
#include "log/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace kelvane_viewer_lib::log {
namespace {

using spdlog::level::level_enum;

// Parses text that a test expects to be valid. A failure is recorded with the parser's own
// description, and the test goes on with a filter that logs nothing instead of reading an empty
// optional.
Filter parsed(std::string_view text) {
  std::string error;
  auto filter = Filter::parse(text, error);
  EXPECT_TRUE(filter.has_value()) << text << ": " << error;
  return filter.value_or(Filter::off());
}

TEST(LogFilterTest, GivesEachTargetTheLevelOfItsLongestMatchingDirective) {
  struct Case {
    const char* directives;
    const char* target;
    level_enum expected;
  };
  const Case cases[] = {
      {"debug", "kelvane_viewer_lib::session", level_enum::debug},
      {"INFO", "anything", level_enum::info},
      {"Warn", "anything", level_enum::warn},
      {"error", "anything", level_enum::err},
      {"trace", "anything", level_enum::trace},
      {"off", "anything", level_enum::off},
      // A target covers itself and what lies below it, not names that merely start alike.
      {"warn,kelvane_viewer_lib::session=trace", "kelvane_viewer_lib::session", level_enum::trace},
      {"warn,kelvane_viewer_lib::session=trace", "kelvane_viewer_lib::session::frame_queue",
       level_enum::trace},
      {"warn,kelvane_viewer_lib::session=trace", "kelvane_viewer_lib::sessions", level_enum::warn},
      {"warn,kelvane_viewer_lib::session=trace", "kelvane_viewer_lib", level_enum::warn},
      // The longest match wins, in whatever order the directives come.
      {"kelvane_viewer_lib::net=error,kelvane_viewer_lib=debug", "kelvane_viewer_lib::net::http",
       level_enum::err},
      {"kelvane_viewer_lib=debug,kelvane_viewer_lib::net=error", "kelvane_viewer_lib::bridge",
       level_enum::debug},
      // Without a bare level, targets no directive covers log nothing.
      {"kelvane_viewer_lib=debug", "gtk", level_enum::off},
      // Of two directives for one target, or two bare levels, the later wins.
      {"a=debug,a=error", "a::b", level_enum::err},
      {"debug,error", "a", level_enum::err},
      // Blanks around directives and empty directives are harmless.
      {" info , a = off ,", "a", level_enum::off},
      {" info , a = off ,", "b", level_enum::info},
      {"GLib-GIO=debug", "GLib-GIO", level_enum::debug},
  };
  for (const auto& [directives, target, expected] : cases) {
    // For `kelvane_viewer_lib::sessions` the directive for `kelvane_viewer_lib::session` matches
    // as plain text, but what follows is `s` and not `::`, so the bare `warn` has to answer.
    EXPECT_EQ(parsed(directives).level_for(target), expected) << directives << " / " << target;
  }
}

TEST(LogFilterTest, RejectsDirectivesItCannotRead) {
  struct Case {
    const char* directives;
    const char* mentions;  // part of the description
  };
  // The text is split at the first `=`: `a=info=debug` has the target `a` and the level text
  // `info=debug`, which is why the description quotes both words together.
  const Case cases[] = {
      {"loud", "`loud` is neither a level"},
      {"info,kelvane_viewer_lib::session", "`kelvane_viewer_lib::session` is neither a level"},
      {"a=loud", "`loud` in `a=loud` is not a level"},
      {"a=", "`` in `a=` is not a level"},
      {"=info", "`` in `=info` is not a target"},
      {"a b=info", "`a b` in `a b=info` is not a target"},
      {"a=info=debug", "`info=debug` in `a=info=debug` is not a level"},
      {"a[span]=info", "is not a target"},
  };
  for (const auto& [directives, mentions] : cases) {
    std::string error;
    EXPECT_FALSE(Filter::parse(directives, error).has_value()) << directives;
    // Looks for a part of the description only, so wording around the quoted piece can change
    // without breaking this table.
    EXPECT_NE(error.find(mentions), std::string::npos) << directives << ": " << error;
  }
}

TEST(LogFilterTest, FallsBackOnTheDefaultOrOffForBadEnvironmentValues) {
  // One string serves all the calls below. It has to stay empty through the first three, which
  // shows that an unset, an empty and a readable value report nothing.
  std::string report;
  EXPECT_EQ(filter_from_environment(nullptr, report).level_for("a"), level_enum::info);
  EXPECT_EQ(report, "");
  EXPECT_EQ(filter_from_environment("", report).level_for("a"), level_enum::info);
  EXPECT_EQ(report, "");
  EXPECT_EQ(filter_from_environment("a=debug", report).level_for("a::b"), level_enum::debug);
  EXPECT_EQ(report, "");

  // Bytes that are not UTF-8 (a stray byte, a cut sequence, an overlong '/', a surrogate):
  // reported, and the default applies.
  for (const char* bad : {"info\xff", "a=\xc3", "\xc0\xaf", "\xed\xa0\x80"}) {
    EXPECT_EQ(filter_from_environment(bad, report).level_for("a"), level_enum::info);
    EXPECT_EQ(report, "KELVANE_LOG is not valid UTF-8; logging at the default level (info)");
  }
  // The literal is split because a hex escape takes in all the hex digits that follow it:
  // `\xa9bug` would be read as the escape `\xa9b` and then `ug`.
  EXPECT_EQ(filter_from_environment("a=d\xc3\xa9"
                                    "bug",
                                    report)
                .level_for("a"),
            level_enum::off)
      << "valid UTF-8 that is no level is a parse error, not an encoding error";

  // Text that cannot be parsed: reported, and nothing is logged at all.
  const auto off = filter_from_environment("debug,a=loud", report);
  EXPECT_EQ(off.level_for("a"), level_enum::off);
  // The bare `debug` before the unreadable directive is valid, yet it must not survive: one bad
  // directive discards the whole text, so targets other than `a` are off too.
  EXPECT_EQ(off.level_for("kelvane_viewer_lib"), level_enum::off);
  EXPECT_EQ(report,
            "KELVANE_LOG could not be parsed: `loud` in `a=loud` is not a level (trace, debug, "
            "info, warn, error, off); nothing will be logged");
}

// Builds an event without going through a logger. spdlog's log_msg keeps a view of the payload and
// does not copy it, so the text passed in must outlive the event; the tests pass string literals.
spdlog::details::log_msg event_at(std::string_view payload, level_enum level) {
  // 2026-12-15T12:55:05.123456Z
  const auto time = spdlog::log_clock::time_point(std::chrono::microseconds(1797339305123456));
  return spdlog::details::log_msg(time, {}, "kelvane_viewer_lib::commands::stream", level,
                                  spdlog::string_view_t(payload.data(), payload.size()));
}

TEST(LogLineTest, ShowsTimeLevelTargetMessageAndFieldsOnOneLine) {
  EXPECT_EQ(format_line(event_at("stream started session=abc", level_enum::info), false),
            "2026-12-15T12:55:05.123456Z  INFO kelvane_viewer_lib::commands::stream: stream "
            "started session=abc\n");
  // The time takes 27 characters, so position 27 is the space after it. The 7 characters from
  // there are that space, the level right-aligned to five, and another space: `WARN` gives two
  // spaces in front, `TRACE` one.
  EXPECT_EQ(format_line(event_at("x", level_enum::trace), false).substr(27, 7), " TRACE ");
  EXPECT_EQ(format_line(event_at("x", level_enum::debug), false).substr(27, 7), " DEBUG ");
  EXPECT_EQ(format_line(event_at("x", level_enum::warn), false).substr(27, 7), "  WARN ");
  EXPECT_EQ(format_line(event_at("x", level_enum::err), false).substr(27, 7), " ERROR ");
}

TEST(LogLineTest, ColoursTheLevelAndDimsTimeAndTarget) {
  // Each colour is reset before the next part begins, so the message itself has no colour. The
  // padding of ` WARN` lies inside the coloured part and the colon after the target inside the
  // dimmed one.
  EXPECT_EQ(format_line(event_at("hello", level_enum::warn), true),
            "\x1b[2m2026-12-15T12:55:05.123456Z\x1b[0m \x1b[33m WARN\x1b[0m "
            "\x1b[2mkelvane_viewer_lib::commands::stream:\x1b[0m hello\n");
  EXPECT_NE(format_line(event_at("x", level_enum::err), true).find("\x1b[31mERROR\x1b[0m"),
            std::string::npos);
}

TEST(LogLineTest, KeepsEveryEventOnOneLine) {
  // A raw newline would make one event look like two, and a raw escape byte would let a message
  // recolour the terminal. Both come out as visible text, while a tab passes unchanged.
  EXPECT_EQ(format_line(event_at("two\nlines\r and \x1b[31m red\ttab", level_enum::info), false),
            "2026-12-15T12:55:05.123456Z  INFO kelvane_viewer_lib::commands::stream: two\\nlines"
            "\\r and \\x1b[31m red\ttab\n");
}

TEST(LogFieldsTest, WritesNameValuePairsAfterTheMessage) {
  EXPECT_EQ(event("connected", {}), "connected");
  EXPECT_EQ(event("connected", {field("url", "wss://127.0.0.1:4000/ws"), field("attempt", 2)}),
            "connected url=wss://127.0.0.1:4000/ws attempt=2");
  // A value is quoted when a reader could not tell where it ends or whether it is there: with
  // blanks, quotes or `=` in it, or when empty. The colons and slashes of the URL above need no
  // quotes.
  EXPECT_EQ(event("e", {field("error", "Send failed: broken pipe")}),
            "e error=\"Send failed: broken pipe\"");
  EXPECT_EQ(event("e", {field("empty", ""), field("quote", "say \"hi\""), field("eq", "a=b")}),
            "e empty=\"\" quote=\"say \\\"hi\\\"\" eq=\"a=b\"");
  // The newline becomes `\n` and the backslash is doubled, so a real newline and a backslash
  // followed by `n` stay distinguishable.
  EXPECT_EQ(event("e", {field("lines", "a\nb\\c")}), "e lines=\"a\\nb\\\\c\"");
}

// Reads what the logger wrote to a temporary file.
std::string contents(std::FILE* file) {
  // The same stream is written and read, and C requires a flush or a repositioning between writing
  // and reading.
  std::fflush(file);
  std::rewind(file);
  std::string text;
  // Reading up to the end leaves the position there, so lines logged afterwards are appended and
  // do not overwrite earlier ones. `c` is an int because EOF has to differ from every byte value.
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
    text.push_back(static_cast<char>(c));
  return text;
}

TEST(LogInstallTest, AppliesTheFilterToLoggersMadeBeforeAndAfter) {
  // The reference is kept across both installs below, so the checks show that a new filter reaches
  // loggers already handed out, not just those looked up later.
  auto& early = target("kelvane_viewer_lib::log_test::early");
  EXPECT_FALSE(early.should_log(level_enum::debug)) << "before install: INFO and above";
  EXPECT_TRUE(early.should_log(level_enum::info));

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  install(Settings{
      .out = file, .colour = false, .filter = parsed("error,kelvane_viewer_lib::log_test=debug")});
  auto& late = target("kelvane_viewer_lib::log_test::late");
  auto& elsewhere = target("kelvane_viewer_lib::elsewhere");

  // `early` and `late` lie below `kelvane_viewer_lib::log_test` and get its debug level;
  // `elsewhere` is left with the bare `error`, so its warning is dropped and its error written.
  early.debug("early debug");
  late.debug(event("late debug", {field("n", 1)}));
  elsewhere.warn("elsewhere warn");
  elsewhere.error("elsewhere error");
  const auto text = contents(file);
  EXPECT_NE(text.find(" DEBUG kelvane_viewer_lib::log_test::early: early debug\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" DEBUG kelvane_viewer_lib::log_test::late: late debug n=1\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("elsewhere warn"), std::string::npos) << text;
  EXPECT_NE(text.find(" ERROR kelvane_viewer_lib::elsewhere: elsewhere error\n"), std::string::npos)
      << text;

  install(Settings{.out = file, .colour = false, .filter = Filter::off()});
  // Read after the second install, so that only what the two calls below write could make a
  // difference.
  const auto before = contents(file);
  early.error("not shown");
  elsewhere.error("not shown");
  EXPECT_EQ(contents(file), before) << "an unreadable filter logs nothing at all";

  // Has to come before fclose: otherwise the loggers, which live on after this test, would still
  // write to a closed stream.
  install(Settings{.out = stdout, .colour = false, .filter = Filter::default_filter()});
  std::fclose(file);
}

}  // namespace
}  // namespace kelvane_viewer_lib::log
