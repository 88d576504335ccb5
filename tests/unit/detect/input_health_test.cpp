/*
 * Tests InputHealth::observe, which takes one block with its peak, its time in seconds and the
 * limits, and returns the alarm changes that block causes. Feeder replays a constant block every
 * 0.3 s over a time range and records each change with its time. This lets the tests check when
 * the silent, stuck and clipping alarms start and end, the texts they carry, and that a limit of
 * zero minutes switches an alarm off, including while it is active.
 */
#include "detect/input_health.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {
namespace {

constexpr double BLOCK_SECONDS = 0.3;  // one pass of the loop
constexpr std::size_t SAMPLES = 2048;

struct Seen {
  double time;
  InputAlarmChange change;
};

// Feeds blocks of one peak `level` (and `clipped` full-scale samples) every
// pass from `from` to `to` seconds; returns the changes with their times.
class Feeder {
 public:
  explicit Feeder(InputHealthLimits limits) : limits_(limits) {}

  // Every sample is set to `level`, then `clipped` evenly spaced samples are overwritten with full
  // scale of alternating sign, and the peak passed on becomes 32767. For example, 21 clipped
  // samples give a spacing of 2048 / 21 = 97, so samples 0, 97, … 1940 are overwritten. Time
  // advances by 0.3 each pass, so the last block starts just before `to`.
  std::vector<Seen> feed(double from, double to, int level, std::size_t clipped = 0) {
    std::vector<std::int16_t> block(SAMPLES, static_cast<std::int16_t>(level));
    for (std::size_t n = 0; n < clipped; ++n) block[n * (SAMPLES / clipped)] = n % 2 ? 32767 : -32768;
    std::vector<Seen> seen;
    for (double t = from; t < to; t += BLOCK_SECONDS) {
      for (auto& change : health.observe(block, clipped ? 32767 : level, t, limits_)) seen.push_back({t, change});
    }
    return seen;
  }

  InputHealthLimits limits_;
  InputHealth health{0};
};

TEST(InputHealth, SilenceRaisesOneAlarmAfterItsMinutesAndAudioEndsIt) {
  Feeder feeder({.audio_threshold = 300, .silent_minutes = 1});
  auto seen = feeder.feed(0, 300, 300);  // at the threshold is not above it
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_GE(seen[0].time, 60);
  EXPECT_LT(seen[0].time, 60 + BLOCK_SECONDS);
  EXPECT_EQ(seen[0].change.alarm, InputAlarm::silent);
  EXPECT_TRUE(seen[0].change.started);
  EXPECT_EQ(seen[0].change.text,
            "input silent: no audio above the squelch threshold for 1 min - check the receiver, its cable and the "
            "input device");
  EXPECT_TRUE(feeder.health.active(InputAlarm::silent));

  // A single block above the threshold ends the alarm in the first block of the range.
  seen = feeder.feed(300, 301, 301);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].time, 300);
  EXPECT_FALSE(seen[0].change.started);
  EXPECT_EQ(seen[0].change.text, "input silent ended");
  // Audio resets the watch: the next alarm needs a whole quiet stretch again.
  EXPECT_TRUE(feeder.feed(301, 360, 0).empty());
  // Quiet has lasted since 301 s, so the alarm returns only once 60 s have passed, somewhere
  // between 360 and 362.
  EXPECT_EQ(feeder.feed(360, 362, 0).size(), 1u);
}

TEST(InputHealth, AStuckSquelchRaisesItsAlarmAndAQuietBlockEndsIt) {
  // Unbroken audio at 5000, well above 300, raises one stuck alarm near 30 s and no further alarm
  // while it lasts.
  Feeder feeder({.audio_threshold = 300, .stuck_minutes = 0.5});
  auto seen = feeder.feed(0, 120, 5000);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].change.alarm, InputAlarm::stuck);
  EXPECT_GE(seen[0].time, 30);
  EXPECT_LT(seen[0].time, 30 + BLOCK_SECONDS);
  EXPECT_EQ(seen[0].change.text,
            "input stuck: audio above the squelch threshold without a pause for 0.5 min - squelch open or a carrier on "
            "the channel");
  seen = feeder.feed(120, 121, 100);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].change.text, "input stuck ended");
}

TEST(InputHealth, AnAlarmSwitchedOffEndsAndZeroMinutesWatchNothing) {
  Feeder feeder({.audio_threshold = 300, .silent_minutes = 0, .stuck_minutes = 0});
  // With both limits at zero, two hours of silence and then two hours of loud audio raise nothing.
  EXPECT_TRUE(feeder.feed(0, 7200, 0).empty());
  EXPECT_TRUE(feeder.feed(7200, 14400, 9000).empty());

  Feeder on({.audio_threshold = 300, .silent_minutes = 1});
  ASSERT_EQ(on.feed(0, 61, 0).size(), 1u);
  // Setting the limit to zero while the alarm is active ends it on the next block, reported as a
  // change whose started is false.
  on.limits_.silent_minutes = 0;
  const auto seen = on.feed(61, 62, 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].change.started);
}

TEST(InputHealth, ClippingIsJudgedOverAWholeMinuteAboveOnePercent) {
  // 21 of 2048 samples is 1.03%, 20 is 0.98%.
  Feeder clipping({});
  // Feeds blocks up to 59.7 s, which is less than a whole minute of history, so nothing is judged
  // even though each block is 1.03 % clipped.
  auto seen = clipping.feed(0, 59.9, 0, 21);
  EXPECT_TRUE(seen.empty()) << "judged before a whole minute was seen";
  seen = clipping.feed(60, 61, 0, 21);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].change.alarm, InputAlarm::clipping);
  EXPECT_EQ(seen[0].change.text,
            "input clipping: 1.0% of the samples of the last minute at full scale - turn the receiver's audio down");
  // Clean blocks: the alarm ends once the minute's share falls to 1%.
  seen = clipping.feed(61, 200, 0, 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].change.started);
  // Once the blocks are clean, the minute's clipped share falls, and the alarm must end before a
  // full minute of them has passed.
  EXPECT_LT(seen[0].time, 61 + 60);
  EXPECT_EQ(seen[0].change.text.rfind("input clipping ended: ", 0), 0u);

  Feeder just_under({});
  // 20 of 2048 samples is 0.98 %, which is never above 1 %, so ten minutes raise nothing.
  EXPECT_TRUE(just_under.feed(0, 600, 0, 20).empty());
}

}  // namespace
}  // namespace korvane
