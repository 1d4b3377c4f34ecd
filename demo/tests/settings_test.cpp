// The demo server's command line: --keyint and how it sits beside --video; the file-transfer
// options.
#include "settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvane_demo {
namespace {

// Gives either the settings or the error text. The tests assert which one is held before calling
// std::get, which throws on the wrong alternative.
std::variant<ParsedSettings, std::string> parse(std::vector<std::string> args) {
  return parse_settings(args);
}

TEST(KeyIntervalOption, TakesFramesOrNever) {
  struct Case {
    const char* text;
    std::optional<unsigned> frames;  // nothing: refused
  };
  // Both ends of the range are tried from each side: 1 and 100000 pass, 0 and 100001 do not. The
  // whole text must be the number, so "5s" and " 5" are refused, and the word is case-sensitive.
  // 4294967296 is 2 to the 32nd, one more than a 32-bit unsigned holds, and must be refused rather
  // than wrapped.
  const Case cases[] = {
      {"never", kNeverKeyInterval},
      {"1", 1u},
      {"300", 300u},
      {"100000", 100000u},
      {"0", std::nullopt},
      {"100001", std::nullopt},
      {"-5", std::nullopt},
      {"5s", std::nullopt},
      {" 5", std::nullopt},
      {"", std::nullopt},
      {"Never", std::nullopt},
      {"4294967296", std::nullopt},
  };
  for (const auto& [text, frames] : cases) {
    // The empty text is still passed as an argument, so it must give the range message and not the
    // one for a missing value.
    auto parsed = parse({"--keyint", text});
    if (frames) {
      ASSERT_TRUE(std::holds_alternative<ParsedSettings>(parsed)) << text;
      EXPECT_EQ(std::get<ParsedSettings>(parsed).settings.video.key_interval, frames) << text;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
      EXPECT_EQ(std::get<std::string>(parsed),
                "--keyint needs a number of frames from 1 to 100000 or never")
          << text;
    }
  }
}

TEST(KeyIntervalOption, DefaultsToTheEncodersOwnAndSurvivesVideo) {
  auto plain = parse({});
  ASSERT_TRUE(std::holds_alternative<ParsedSettings>(plain));
  // An interval that was not asked for stays empty, which is distinct from kNeverKeyInterval.
  EXPECT_EQ(std::get<ParsedSettings>(plain).settings.video.key_interval, std::nullopt);

  // Both options write into the same video settings. Trying both orders shows that --video sets
  // size and rate without resetting an interval given before it, and that --keyint leaves the size
  // and rate alone.
  for (const auto& args : {std::vector<std::string>{"--keyint", "never", "--video", "640x480@15"},
                           std::vector<std::string>{"--video", "640x480@15", "--keyint", "never"}}) {
    auto parsed = parse(args);
    ASSERT_TRUE(std::holds_alternative<ParsedSettings>(parsed));
    const auto& video = std::get<ParsedSettings>(parsed).settings.video;
    EXPECT_EQ(video.key_interval, kNeverKeyInterval);
    EXPECT_EQ(video.width, 640u);
    EXPECT_EQ(video.fps, 15u);
  }
  auto missing = parse({"--keyint"});
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_EQ(std::get<std::string>(missing), "--keyint needs a value");
}

TEST(FileTransferOptions, OnByDefaultWithoutAFolder) {
  struct Case {
    std::vector<std::string> args;
    bool file_transfer;
    std::string folder;
    std::string error;  // empty: accepted
  };
  // In rows with an error, the file_transfer and folder columns are not checked. An empty folder
  // and an absent one have different messages, and a folder name with a space must come through
  // whole.
  const Case cases[] = {
      {{}, true, "", ""},
      {{"--file-transfer", "off"}, false, "", ""},
      {{"--file-transfer", "on", "--receive-folder", "/tmp/in box"}, true, "/tmp/in box", ""},
      {{"--file-transfer", "yes"}, true, "", "--file-transfer must be on or off"},
      {{"--receive-folder", ""}, true, "", "--receive-folder needs a folder"},
      {{"--receive-folder"}, true, "", "--receive-folder needs a value"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.args);
    if (!c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.error;
      EXPECT_EQ(std::get<std::string>(parsed), c.error);
      // A refused command line holds no settings, so the checks below apply to accepted rows only.
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ParsedSettings>(parsed)) << c.folder;
    EXPECT_EQ(std::get<ParsedSettings>(parsed).settings.file_transfer, c.file_transfer);
    EXPECT_EQ(std::get<ParsedSettings>(parsed).settings.receive_folder, c.folder);
  }
}

}  // namespace
}  // namespace kelvane_demo
