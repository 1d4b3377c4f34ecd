/*
 * Checks how a requested path is turned into one of a set of embedded files, using a small made-up
 * table in place of the real page. The lookup tests call resolve and compare the file served, the
 * content type and the debug lines written for each fallback tried. The remaining tests check
 * request_key, which handles slashes and percent escapes, and utf8_lossy, which handles bytes that
 * are not UTF-8, on their own. Tests that read log lines first install a logger filter, since the
 * filter decides whether debug lines appear.
 */
#include "assets/lookup.h"
#include "assets/percent_decode.h"
#include "log/log.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::assets {
namespace {

using testing::LogCapture;

// Lookup only reads paths; the contents do not matter here.
const unsigned char kNoBytes[1] = {0};
const EmbeddedFile kPage[] = {
    {"/index.html", kNoBytes, 0, 0},
    {"/assets/index-D2zJ7yNh.js", kNoBytes, 0, 0},
    {"/assets/index-D2zJ7yNh.js.map", kNoBytes, 0, 0},
    {"/assets/index-DrNwMSZZ.css", kNoBytes, 0, 0},
    {"/about.html", kNoBytes, 0, 0},
    {"/docs/index.html", kNoBytes, 0, 0},
};

// Installs the process's logger writing into a scratch file, with the given directives.
void install_logger(const char* directives) {
  std::string error;
  auto filter = log::Filter::parse(directives, error);
  // A fatal assertion leaves only this helper: the calling test carries on with whichever logger
  // was installed before.
  ASSERT_TRUE(filter) << error;
  // Opened on the first call and shared by later ones. It stays open because the installed logger
  // outlives the test that asked for it.
  static std::FILE* sink = std::tmpfile();
  log::install(log::Settings{sink, false, *filter});
}

struct Case {
  const char* request;
  const char* served;
  const char* content_type;
};

TEST(AssetLookup, AnswersEachRequestWithItsFileAndType) {
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/assets/index-DrNwMSZZ.css/", "/assets/index-DrNwMSZZ.css", "text/css"},
      {"/assets/index-D2zJ7yNh.js", "/assets/index-D2zJ7yNh.js", "text/javascript"},
      // The source map has no recognised extension of its own.
      {"/assets/index-D2zJ7yNh.js.map", "/assets/index-D2zJ7yNh.js.map", "text/html"},
      {"/index%2Ehtml", "/index.html", "text/html"},
      {"/index%2ehtml", "/index.html", "text/html"},
      // Type from the path as requested, not from the fallback that answers it.
      {"/session/abc", "/index.html", "text/html"},
      {"/missing.js", "/index.html", "text/javascript"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/unknown.woff2", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto found = resolve(kPage, c.request);
    // Fatal, because the lines below dereference the result.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file->path, c.served);
    EXPECT_EQ(found->content_type, c.content_type);
  }
}

TEST(AssetLookup, ARouteAddressTriesBothFallbacksBeforeThePageDocument) {
  install_logger("kelvane_viewer_lib::assets=debug");
  LogCapture capture("kelvane_viewer_lib::assets");
  auto found = resolve(kPage, "/session/abc");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->file->path, "/index.html");
  // The vector comparison also checks order: key.html, then key/index.html, then index.html.
  const std::vector<LogCapture::Line> expected = {
      {spdlog::level::debug, "Asset `session/abc` not found; fallback to session/abc.html"},
      {spdlog::level::debug, "Asset `session/abc` not found; fallback to session/abc/index.html"},
      {spdlog::level::debug, "Asset `session/abc` not found; fallback to index.html"},
  };
  EXPECT_EQ(capture.lines(), expected);

  // Drops the three lines above, so the count covers only /about, which misses as itself and is
  // found as about.html.
  capture.clear();
  resolve(kPage, "/about");
  EXPECT_EQ(capture.lines().size(), 1u) << "only the first fallback is tried when it is found";
}

TEST(AssetLookup, FallbackLinesStayHiddenAtTheDefaultThreshold) {
  install_logger("info");
  LogCapture capture("kelvane_viewer_lib::assets");
  ASSERT_TRUE(resolve(kPage, "/session/abc"));
  EXPECT_TRUE(capture.lines().empty());
}

TEST(AssetLookup, NothingToServeWithoutAPageDocument) {
  // With no /index.html the last fallback fails too, so a route gets an empty result, while an
  // exact match still succeeds.
  const EmbeddedFile only_script[] = {{"/app.js", kNoBytes, 0, 0}};
  EXPECT_FALSE(resolve(only_script, "/session/abc"));
  EXPECT_TRUE(resolve(only_script, "/app.js"));
}

// At most one slash goes from each end, so "/a//" keeps one as "a/", and an empty remainder
// becomes index.html. Malformed escapes such as %zz stay as written. The literal is split before
// "byte" because a hex escape would otherwise swallow the b as another digit.
TEST(RequestKey, NormalisesTheRequestedPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "index.html"},
      {"//", "index.html"},  // one trailing and one leading slash removed
      {"/a/b/", "a/b"},
      {"/a//", "a/"},
      {"/%2Fetc", "/etc"},  // a decoded slash is a plain key character: the set has no such key
      {"/caf%C3%A9", "caf\xC3\xA9"},
      {"/100%", "100%"},
      {"/%zz%4", "%zz%4"},
      {"/bad%FFbyte", "bad\xEF\xBF\xBD" "byte"},
  };
  for (const auto& [request, key] : cases) EXPECT_EQ(request_key(request), key) << request;
}

// Bytes that could still begin a valid character count as one subpart, so E2 82 yields one
// replacement. After ED a second byte may be at most 9F, so in ED A0 80 each byte stands alone and
// yields its own.
TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},             // truncated three-byte sequence: one replacement
      {"\xE2\x82", "\xEF\xBF\xBD"},                      // truncated at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong: each byte replaced
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\x80", "\xEF\xBF\xBD"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(utf8_lossy(input), output);
}

}  // namespace
}  // namespace kelvane_viewer_lib::assets
