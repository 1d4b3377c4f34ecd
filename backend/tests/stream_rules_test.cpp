// The picture's loss rules against real x264 streams: one table of streams, what happens to each on
// its way to the decoder, and what the rules must make of it (which messages go on, which key
// frames they ask for and when, the waits and the counters). Time is the table's own: a video
// message every 100 ms.

#include "picture/stream_rules.h"
#include "support/h264_test_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <ostream>
#include <vector>

namespace kelvane_viewer_lib::picture {
namespace {

using protocol::KeyFrameReason;
using testing::H264Stream;
using Clock = StreamRules::Clock;
using ms = std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr auto kPace = 100ms;

testing::Rgb colour(int frame) { return {static_cast<std::uint8_t>(frame * 8), 120, 40}; }

// 30 pictures, a key frame every 10.
const H264Stream& small_stream() {
  static const H264Stream stream = testing::encode_blocks(256, 144, 30, 10, colour, {20, 60, 200});
  return stream;
}
// Another size: 20 pictures, a key frame every 10.
const H264Stream& larger_stream() {
  static const H264Stream stream = testing::encode_blocks(320, 240, 20, 10, colour, {20, 60, 200});
  return stream;
}
// A key frame at the start only.
const H264Stream& one_key_stream() {
  static const H264Stream stream = testing::encode_blocks(256, 144, 40, 1000, colour, {20, 60, 200});
  return stream;
}

// One thing that happens on a picture path. A video message takes kPace; the rest happens at once,
// before the next message.
struct Step {
  enum class Kind { video, video_lost_after, late_picture, decoder_failed, backlog, new_stream };
  Kind kind = Kind::video;
  std::uint64_t label = 0;  // a video message's name in the expected outcome
  std::vector<std::uint8_t> access_unit{};
  bool key_frame = false;
  std::size_t waiting = 0;  // backlog: messages waiting for the decoder
  ms oldest_wait{0};
  bool key_frame_kept = false;  // backlog: the queue keeps its newest key frame
};
using Steps = std::vector<Step>;

Steps messages(const H264Stream& stream, std::size_t from, std::size_t to, std::uint64_t label_base = 0) {
  Steps steps;
  for (std::size_t i = from; i < to; ++i) {
    steps.push_back({.label = label_base + i, .access_unit = stream.access_units.at(i),
                     .key_frame = stream.key_frames.at(i)});
  }
  return steps;
}

Steps all_but(const H264Stream& stream, std::vector<std::size_t> left_out) {
  Steps steps;
  for (std::size_t i = 0; i < stream.access_units.size(); ++i) {
    if (std::find(left_out.begin(), left_out.end(), i) == left_out.end()) {
      steps.push_back(messages(stream, i, i + 1).front());
    }
  }
  return steps;
}

// The message passes the rules, then is lost on its way (a full queue).
Steps lost_on_the_way(const H264Stream& stream, std::size_t i) {
  Steps steps = messages(stream, i, i + 1);
  steps.front().kind = Step::Kind::video_lost_after;
  return steps;
}

Steps decoder_failure() { return {{.kind = Step::Kind::decoder_failed}}; }
// A picture of a message before the last one comes out of a decoder that held it back.
Steps late_picture() { return {{.kind = Step::Kind::late_picture}}; }
Steps new_stream() { return {{.kind = Step::Kind::new_stream}}; }
Steps backlog(std::size_t waiting, ms oldest_wait, bool key_frame_kept = false) {
  return {{.kind = Step::Kind::backlog, .waiting = waiting, .oldest_wait = oldest_wait, .key_frame_kept = key_frame_kept}};
}

// The larger stream's parameter sets sent ahead of its second picture, a delta, labelled 101.
Steps new_size_on_a_delta() {
  auto spliced = testing::parameter_sets(larger_stream().access_units.at(0));
  const auto& delta = larger_stream().access_units.at(1);
  spliced.insert(spliced.end(), delta.begin(), delta.end());
  return {{.label = 101, .access_unit = std::move(spliced), .key_frame = false}};
}

Steps operator+(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::uint64_t> labels(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> values;
  for (std::uint64_t value = from; value < to; ++value) values.push_back(value);
  return values;
}

std::vector<std::uint64_t> operator+(std::vector<std::uint64_t> a, const std::vector<std::uint64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Ask {
  KeyFrameReason reason;
  ms at;  // since the first step
  bool operator==(const Ask&) const = default;
};

void PrintTo(const Ask& ask, std::ostream* out) {
  *out << "reason " << static_cast<int>(ask.reason) << " at " << ask.at.count() << " ms";
}

struct Outcome {
  std::vector<std::uint64_t> passed{};
  std::vector<Ask> asks{};
  // The reasons skipped messages carried, each once in the order they first came.
  std::vector<KeyFrameReason> skipped_for{};
  bool waiting = false;
  ms waited{0};
  std::uint64_t waits = 0;
  std::uint64_t skipped = 0;
  std::uint64_t broken_chain = 0;
  std::uint64_t behind = 0;
  std::uint64_t decoder_failures = 0;
  std::vector<ms> wait_durations{};
};

struct Row {
  const char* name;
  bool key_frames_on_request;
  std::function<Steps()> steps;
  std::function<Outcome()> expected;
};

// Runs the steps as a picture path would: what passes is decoded (or queued for the page) at once.
Outcome run(const Row& row) {
  StreamRules rules;
  const Clock::time_point start = Clock::now();
  Clock::time_point now = start;
  Outcome outcome;
  const auto ask = [&](KeyFrameReason reason) {
    outcome.asks.push_back({reason, std::chrono::duration_cast<ms>(now - start)});
  };
  rules.begin_stream(ask);
  rules.set_key_frames_on_request(row.key_frames_on_request);
  for (const Step& step : row.steps()) {
    switch (step.kind) {
      case Step::Kind::video:
      case Step::Kind::video_lost_after: {
        const auto verdict = rules.video(step.access_unit, step.key_frame, now);
        if (!verdict.pass) {
          if (outcome.skipped_for.empty() || outcome.skipped_for.back() != verdict.reason) {
            outcome.skipped_for.push_back(verdict.reason);
          }
        } else if (step.kind == Step::Kind::video_lost_after) {
          rules.lost(KeyFrameReason::queue_dropped_video, 1, now);
        } else {
          outcome.passed.push_back(step.label);
          rules.picture_out(now);
        }
        now += kPace;
        break;
      }
      case Step::Kind::late_picture:
        rules.picture_out(now);
        break;
      case Step::Kind::decoder_failed:
        rules.decoder_failed(now);
        break;
      case Step::Kind::backlog:
        if (rules.behind(step.waiting, step.oldest_wait)) rules.fell_behind(step.waiting, step.key_frame_kept, now);
        break;
      case Step::Kind::new_stream:
        rules.begin_stream(ask);
        break;
    }
  }
  const StreamRulesState state = rules.state(now);
  outcome.waiting = state.waiting_for_key_frame;
  outcome.waited = state.waited;
  outcome.waits = state.waits;
  outcome.skipped = state.skipped;
  outcome.broken_chain = state.broken_chain;
  outcome.behind = state.behind;
  outcome.decoder_failures = state.decoder_failures;
  outcome.wait_durations = state.wait_durations;
  return outcome;
}

// A wait for a key frame begun and ended again and again: a key frame, a failure, then i % 3 deltas
// skipped before the next key frame. Only the last 100 durations are kept.
Steps many_waits() {
  Steps steps;
  for (std::size_t i = 0; i < 105; ++i) {
    steps = steps + messages(small_stream(), 0, 1, 1000 * i) + decoder_failure() + messages(small_stream(), 1, 1 + i % 3);
  }
  return steps + messages(small_stream(), 0, 1, 1000 * 105);
}

Outcome many_waits_outcome() {
  Outcome outcome{.skipped_for = {KeyFrameReason::decoder_failed}, .waits = 105, .decoder_failures = 105};
  for (std::uint64_t i = 0; i <= 105; ++i) outcome.passed.push_back(1000 * i);
  ms at{0};
  for (std::uint64_t i = 0; i < 105; ++i) {
    at += kPace;  // the key frame
    outcome.asks.push_back({KeyFrameReason::decoder_failed, at});  // each wait asks when it begins
    outcome.skipped += i % 3;
    at += kPace * static_cast<int>(i % 3);
    if (i >= 5) outcome.wait_durations.push_back(kPace * static_cast<int>(i % 3));
  }
  return outcome;
}

const Row kRows[] = {
    {"an_intact_stream", true, [] { return messages(small_stream(), 0, 30); },
     [] { return Outcome{.passed = labels(0, 30)}; }},
    {"a_lost_delta", true, [] { return all_but(small_stream(), {4}); },
     [] {
       return Outcome{.passed = labels(0, 4) + labels(10, 30), .asks = {{KeyFrameReason::reference_gap, 400ms}},
                      .skipped_for = {KeyFrameReason::reference_gap}, .waits = 1, .skipped = 5, .broken_chain = 1,
                      .wait_durations = {500ms}};
     }},
    {"two_deltas_swapped", true,
     [] { return messages(small_stream(), 0, 4) + messages(small_stream(), 5, 6) + messages(small_stream(), 4, 5) +
                 messages(small_stream(), 6, 30); },
     [] {
       return Outcome{.passed = labels(0, 4) + labels(10, 30), .asks = {{KeyFrameReason::reference_gap, 400ms}},
                      .skipped_for = {KeyFrameReason::reference_gap}, .waits = 1, .skipped = 6, .broken_chain = 1,
                      .wait_durations = {600ms}};
     }},
    {"a_new_size_without_a_key_frame", true,
     [] { return messages(small_stream(), 0, 10) + new_size_on_a_delta() + messages(larger_stream(), 2, 20, 100); },
     [] {
       return Outcome{.passed = labels(0, 10) + labels(110, 120), .asks = {{KeyFrameReason::size_changed, 1000ms}},
                      .skipped_for = {KeyFrameReason::size_changed}, .waits = 1, .skipped = 9, .broken_chain = 1,
                      .wait_durations = {900ms}};
     }},
    {"a_new_size_with_its_key_frame", true,
     [] { return messages(small_stream(), 0, 10) + messages(larger_stream(), 0, 20, 100); },
     [] { return Outcome{.passed = labels(0, 10) + labels(100, 120)}; }},
    {"a_stream_starting_with_a_delta", true, [] { return messages(small_stream(), 3, 30); },
     [] {
       return Outcome{.passed = labels(10, 30), .asks = {{KeyFrameReason::stream_start, 0ms}},
                      .skipped_for = {KeyFrameReason::stream_start}, .waits = 1, .skipped = 7, .wait_durations = {700ms}};
     }},
    {"a_new_stream_has_no_references_in_the_old_one", true,
     [] { return messages(small_stream(), 0, 5) + new_stream() + messages(small_stream(), 5, 30); },
     [] {
       return Outcome{.passed = labels(0, 5) + labels(10, 30), .asks = {{KeyFrameReason::stream_start, 500ms}},
                      .skipped_for = {KeyFrameReason::stream_start}, .waits = 1, .skipped = 5, .wait_durations = {500ms}};
     }},
    {"a_decoder_failure_after_message_4", true,
     [] { return messages(small_stream(), 0, 5) + decoder_failure() + messages(small_stream(), 5, 30); },
     [] {
       return Outcome{.passed = labels(0, 5) + labels(10, 30), .asks = {{KeyFrameReason::decoder_failed, 500ms}},
                      .skipped_for = {KeyFrameReason::decoder_failed}, .waits = 1, .skipped = 5, .decoder_failures = 1,
                      .wait_durations = {500ms}};
     }},
    // The key frame that ended a wait fails in the decoder: a wait of its own, asked for at once.
    {"a_failed_key_frame_begins_a_new_wait", true,
     [] {
       return messages(small_stream(), 0, 4) + messages(small_stream(), 5, 11) + decoder_failure() +
              messages(small_stream(), 11, 30);
     },
     [] {
       return Outcome{.passed = labels(0, 4) + labels(10, 11) + labels(20, 30),
                      .asks = {{KeyFrameReason::reference_gap, 400ms}, {KeyFrameReason::decoder_failed, 1000ms}},
                      .skipped_for = {KeyFrameReason::reference_gap, KeyFrameReason::decoder_failed}, .waits = 2,
                      .skipped = 5 + 9, .broken_chain = 1, .decoder_failures = 1, .wait_durations = {500ms, 900ms}};
     }},
    {"a_message_lost_on_the_way", true,
     [] { return messages(small_stream(), 0, 5) + lost_on_the_way(small_stream(), 5) + messages(small_stream(), 6, 30); },
     [] {
       return Outcome{.passed = labels(0, 5) + labels(10, 30), .asks = {{KeyFrameReason::queue_dropped_video, 500ms}},
                      .skipped_for = {KeyFrameReason::queue_dropped_video}, .waits = 1, .skipped = 5,
                      .wait_durations = {500ms}};
     }},
    // Only a picture from the key frame on ends a wait.
    {"a_late_picture_from_before_the_loss", true,
     [] {
       return messages(small_stream(), 0, 5) + lost_on_the_way(small_stream(), 5) + late_picture() +
              messages(small_stream(), 6, 30);
     },
     [] {
       return Outcome{.passed = labels(0, 5) + labels(10, 30), .asks = {{KeyFrameReason::queue_dropped_video, 500ms}},
                      .skipped_for = {KeyFrameReason::queue_dropped_video}, .waits = 1, .skipped = 5,
                      .wait_durations = {500ms}};
     }},
    // A key frame lost on the way is a loss like any other: the deltas after it have no reference.
    {"a_key_frame_lost_on_the_way", true,
     [] { return messages(small_stream(), 0, 10) + lost_on_the_way(small_stream(), 10) + messages(small_stream(), 11, 30); },
     [] {
       return Outcome{.passed = labels(0, 10) + labels(20, 30), .asks = {{KeyFrameReason::queue_dropped_video, 1000ms}},
                      .skipped_for = {KeyFrameReason::queue_dropped_video}, .waits = 1, .skipped = 10,
                      .wait_durations = {1000ms}};
     }},
    {"a_backlog_of_6_for_600_ms_under_version_2", true,
     [] { return messages(small_stream(), 0, 5) + backlog(6, 600ms) + messages(small_stream(), 5, 30); },
     [] {
       return Outcome{.passed = labels(0, 5) + labels(10, 30), .asks = {{KeyFrameReason::queue_dropped_video, 500ms}},
                      .skipped_for = {KeyFrameReason::queue_dropped_video}, .waits = 1, .skipped = 11, .behind = 1,
                      .wait_durations = {500ms}};
     }},
    {"a_backlog_of_6_for_600_ms_under_version_1", false,
     [] { return messages(small_stream(), 0, 5) + backlog(6, 600ms) + messages(small_stream(), 5, 30); },
     [] { return Outcome{.passed = labels(0, 30)}; }},
    {"a_backlog_of_6_for_1999_ms_under_version_1", false,
     [] { return messages(small_stream(), 0, 5) + backlog(6, 1999ms) + messages(small_stream(), 5, 30); },
     [] { return Outcome{.passed = labels(0, 30)}; }},
    {"a_backlog_of_6_for_2000_ms_under_version_1", false,
     [] { return messages(small_stream(), 0, 5) + backlog(6, 2000ms) + messages(small_stream(), 5, 30); },
     [] {
       return Outcome{.passed = labels(0, 5) + labels(10, 30), .asks = {{KeyFrameReason::queue_dropped_video, 500ms}},
                      .skipped_for = {KeyFrameReason::queue_dropped_video}, .waits = 1, .skipped = 11, .behind = 1,
                      .wait_durations = {500ms}};
     }},
    {"a_backlog_of_5_is_never_behind", true,
     [] { return messages(small_stream(), 0, 5) + backlog(5, 10s) + messages(small_stream(), 5, 30); },
     [] { return Outcome{.passed = labels(0, 30)}; }},
    // The window's queue dropped what waited before its newest key frame and goes on from it.
    {"behind_with_a_key_frame_kept_waiting", true,
     [] { return messages(small_stream(), 0, 5) + backlog(6, 600ms, true) + messages(small_stream(), 10, 30); },
     [] { return Outcome{.passed = labels(0, 5) + labels(10, 30), .skipped = 6, .behind = 1}; }},
    {"a_long_wait_asks_again_every_second", true, [] { return all_but(one_key_stream(), {4}); },
     [] {
       return Outcome{.passed = labels(0, 4),
                      .asks = {{KeyFrameReason::reference_gap, 400ms}, {KeyFrameReason::reference_gap, 1400ms},
                               {KeyFrameReason::reference_gap, 2400ms}, {KeyFrameReason::reference_gap, 3400ms}},
                      .skipped_for = {KeyFrameReason::reference_gap}, .waiting = true, .waited = 3500ms, .waits = 1,
                      .skipped = 35, .broken_chain = 1};
     }},
    // Later losses while a wait lasts are its effects: it keeps its reason, asks no sooner and
    // counts once.
    {"a_wait_keeps_its_first_reason", true,
     [] {
       return messages(small_stream(), 0, 4) + messages(small_stream(), 5, 7) + decoder_failure() + backlog(8, 3s) +
              lost_on_the_way(small_stream(), 7) + messages(small_stream(), 8, 30);
     },
     [] {
       return Outcome{.passed = labels(0, 4) + labels(10, 30), .asks = {{KeyFrameReason::reference_gap, 400ms}},
                      .skipped_for = {KeyFrameReason::reference_gap}, .waits = 1, .skipped = 2 + 8 + 3,
                      .broken_chain = 1, .behind = 1, .decoder_failures = 1, .wait_durations = {500ms}};
     }},
    {"the_last_100_wait_durations_are_kept", true, many_waits, many_waits_outcome},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class StreamRulesTable : public ::testing::TestWithParam<Row> {};

TEST_P(StreamRulesTable, PassesAsksWaitsAndCountsAsExpected) {
  const Row& row = GetParam();
  const Outcome outcome = run(row);
  const Outcome expected = row.expected();
  EXPECT_EQ(outcome.passed, expected.passed);
  EXPECT_EQ(outcome.asks, expected.asks);
  EXPECT_EQ(outcome.skipped_for, expected.skipped_for);
  EXPECT_EQ(outcome.waiting, expected.waiting);
  EXPECT_EQ(outcome.waited, expected.waited);
  EXPECT_EQ(outcome.waits, expected.waits);
  EXPECT_EQ(outcome.skipped, expected.skipped);
  EXPECT_EQ(outcome.broken_chain, expected.broken_chain);
  EXPECT_EQ(outcome.behind, expected.behind);
  EXPECT_EQ(outcome.decoder_failures, expected.decoder_failures);
  EXPECT_EQ(outcome.wait_durations, expected.wait_durations);
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamRulesTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvane_viewer_lib::picture
