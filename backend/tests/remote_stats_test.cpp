/*
 * Checks how RemoteStats is written as JSON, with most of the work on the float cpu_percent. The
 * helpers cut the printed number out of the JSON text and hold it against two references: strtof,
 * which must give back the same float, and a printf search for the fewest significant digits.
 * Loads built from whole hundredths must pass both checks, while arbitrary finite floats only have
 * to read back. The random inputs come from fixed seeds, so a failure repeats on the next run.
 */
#include "protocol/messages.h"
#include "session/remote_stats.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace kelvane_viewer_lib::session {
namespace {

std::string cpu_text(float cpu_percent) {
  const std::string dumped = to_json(RemoteStats{.cpu_percent = cpu_percent}).dump();
  const std::string prefix = "{\"cpu_percent\":";
  // The number ends at the first comma, which works because cpu_percent is the first key and a
  // JSON number contains no comma.
  const auto end = dumped.find(',');
  EXPECT_EQ(dumped.rfind(prefix, 0), 0u) << dumped;
  return dumped.substr(prefix.size(), end - prefix.size());
}

// Significant digits of a JSON number ("0.0120" -> "12", "1.5e+20" -> "15").
std::string significant_digits(const std::string& number) {
  std::string digits;
  for (const char c : number) {
    if (c == 'e' || c == 'E') break;
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  // For zero there is no other digit: the search gives npos and this erase empties the string. The
  // next search gives npos too, and npos + 1 wraps to 0, which is a valid start.
  digits.erase(0, digits.find_first_not_of('0'));
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

// The fewest significant digits with which printf writes a decimal that reads back as `value`:
// an oracle independent of the code under test.
std::size_t fewest_round_trip_digits(float value) {
  // Nine significant digits tell any two floats apart, so a finite value matches by then. 12.34f
  // fails as "12.3" at precision 3 and matches at 4.
  for (int precision = 1; precision <= 9; ++precision) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", precision, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) return significant_digits(text).size();
  }
  return 9;
}

void expect_shortest_round_trip(float value) {
  const std::string text = cpu_text(value);
  EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
  // Zero counts as having no significant digits, so both sides are raised to at least 1.
  EXPECT_EQ(std::max<std::size_t>(1, significant_digits(text).size()),
            std::max<std::size_t>(1, fewest_round_trip_digits(value)))
      << text << " for " << value;
}

TEST(RemoteStatsJson, FourKeysInOrderWithTheLoadAsTheShortestDecimal) {
  const RemoteStats stats{.cpu_percent = 12.34f, .mem_used_mb = 2048, .mem_total_mb = 16384,
                          .process_count = 321};
  EXPECT_EQ(to_json(stats).dump(),
            R"({"cpu_percent":12.34,"mem_used_mb":2048,"mem_total_mb":16384,"process_count":321})");

  // All-ones counters would show up as -1 if written as signed, and 2^64 - 1 would be rounded if
  // it went through a double.
  const RemoteStats largest{.cpu_percent = 0.0f, .mem_used_mb = ~0ull, .mem_total_mb = ~0ull,
                            .process_count = ~0u};
  EXPECT_EQ(to_json(largest).dump(),
            R"({"cpu_percent":0.0,"mem_used_mb":18446744073709551615,)"
            R"("mem_total_mb":18446744073709551615,"process_count":4294967295})");
}

TEST(RemoteStatsJson, LoadsReadFromTheAgentAreWrittenAsTheirHundredths) {
  struct Case {
    std::uint32_t hundredths;
    const char* text;
  };
  const Case cases[] = {
      {1234, "12.34"}, {1, "0.01"},    {7, "0.07"},      {10, "0.1"},     {9999, "99.99"},
      {10000, "100.0"}, {5050, "50.5"}, {33333, "333.33"}, {123456, "1234.56"},
  };
  for (const auto& c : cases) {
    const auto stats = protocol::parse_system_stats(protocol::build_system_stats(c.hundredths, 0, 0, 0));
    ASSERT_TRUE(stats);
    EXPECT_EQ(cpu_text(stats->cpu_percent), c.text) << c.hundredths;
  }
}

TEST(RemoteStatsJson, EveryLoadUpTo200PercentIsShortestAndExact) {
  for (std::uint32_t hundredths = 0; hundredths <= 20000; ++hundredths) {
    expect_shortest_round_trip(static_cast<float>(hundredths) / 100.0f);
  }
}

TEST(RemoteStatsJson, LoadsAcrossTheWholeWireRangeAreShortestAndExact) {
  std::mt19937 random(20261215);
  for (int i = 0; i < 20000; ++i) {
    expect_shortest_round_trip(static_cast<float>(static_cast<std::uint32_t>(random())) / 100.0f);
  }
  // 16777217 is 2^24 + 1, the first whole number a float cannot hold, so it is rounded before the
  // division.
  for (const std::uint32_t hundredths : {1000000u, 16777217u, 123456789u, 4294967295u}) {
    expect_shortest_round_trip(static_cast<float>(hundredths) / 100.0f);
  }
}

// Outside the range the agent can send (huge or tiny magnitudes with many digits) the JSON
// writer's double formatting is not always the shortest, but the value still reads back exactly.
TEST(RemoteStatsJson, AnyFiniteFloatReadsBackAsItself) {
  std::mt19937 random(20261216);
  int checked = 0;
  while (checked < 10000) {
    // Random bits reach every exponent, subnormals included. NaN and infinity are skipped
    // uncounted, as JSON has no number for them.
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (!std::isfinite(value)) continue;
    const std::string text = cpu_text(value);
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
    ++checked;
  }
  for (const float value : {1e-45f, 1.17549435e-38f, 3.40282347e+38f, -0.0f, 16777216.0f}) {
    const std::string text = cpu_text(value);
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
  }
}

}  // namespace
}  // namespace kelvane_viewer_lib::session
