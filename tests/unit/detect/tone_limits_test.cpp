#include "detect/tone_limits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/errors.hpp"
#include "detect/estimator.hpp"
#include "tones/tone_template.hpp"
#include "tones/tone_set.hpp"

namespace korvane {
namespace {

std::vector<std::int16_t> sine(double hz) {
  std::vector<std::int16_t> block(CHUNK);
  for (int n = 0; n < CHUNK; ++n) {
    const double value = 8000 * std::sin(2 * std::numbers::pi * hz * n / RATE);
    block[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(std::lround(value));
  }
  return block;
}

// The band is what the estimator itself reports: a tone just inside the
// heard band comes out as exactly its end, whatever the offset, and so does
// one beyond it; the step is the distance between two neighbouring reports.
TEST(ToneLimits, BandIsWhatTheEstimatorReportsAtEveryOffset) {
  FrequencyEstimator estimator;
  const ToneLimits plain = tone_limits(0);
  const double inside_low = plain.lowest_heard_hz + 0.5;
  const double inside_high = plain.highest_heard_hz - 0.5;
  for (const double offset : {0.0, 0.04, -0.03}) {
    const ToneLimits limits = tone_limits(offset);
    EXPECT_EQ(limits.lowest_heard_hz, plain.lowest_heard_hz) << "the offset scales reports, not tones";
    EXPECT_EQ(estimator.estimate(sine(inside_low), offset), limits.lowest_hz) << offset;
    EXPECT_EQ(estimator.estimate(sine(inside_high), offset), limits.highest_hz) << offset;
    EXPECT_EQ(estimator.estimate(sine(plain.lowest_heard_hz - 3), offset), limits.lowest_hz) << offset;
    EXPECT_EQ(estimator.estimate(sine(plain.highest_heard_hz + 3), offset), limits.highest_hz) << offset;
    const double next = estimator.estimate(sine(inside_low + plain.step_hz), offset);
    EXPECT_NEAR(next - limits.lowest_hz, limits.step_hz, 1e-9) << offset;
  }
  // The figures the README and the loader's warnings give.
  EXPECT_NEAR(plain.lowest_hz, 247.39, 0.005);
  EXPECT_NEAR(plain.highest_hz, 3000.95, 0.005);
  EXPECT_NEAR(plain.lowest_heard_hz, 244.94, 0.005);
  EXPECT_NEAR(plain.highest_heard_hz, 3006.57, 0.005);
  EXPECT_NEAR(tone_limits(0.04).highest_hz, 3000.95 * 1.04, 0.01);
}

ToneSet long_tone(double seconds) {
  ToneSet set;
  set.name = "Longtone1";
  set.is_long = true;
  set.Longtone = 1000;
  set.Longtonelength = seconds;
  return set;
}

// The template lengths are the ones tone_template builds and refuses.
TEST(ToneLimits, TemplateLengthsAreTheOnesATemplateMayHave) {
  const ToneLimits limits = tone_limits(0);
  EXPECT_EQ(tone_template(long_tone(limits.slot_seconds * static_cast<double>(limits.shortest_slots))).size(),
            limits.shortest_slots);
  EXPECT_EQ(tone_template(long_tone(limits.longest_seconds())).size(), limits.longest_slots);
  EXPECT_THROW(tone_template(long_tone(limits.longest_seconds() + limits.slot_seconds)), Failure);
  EXPECT_THROW(tone_template(long_tone(limits.slot_seconds * (static_cast<double>(limits.shortest_slots) - 0.6))),
               Failure);
  EXPECT_DOUBLE_EQ(limits.longest_seconds(), 8.0);
}

}  // namespace
}  // namespace korvane
