/*
 * Tests FrequencyEstimator::estimate on generated blocks: the exact bin reported for pure tones,
 * accuracy within one bin under noise, staying inside the analysed band, the result for silence
 * and for an offset of -1, and rejection of a block of the wrong length. The last test hands the
 * estimator's latest spectrum to LiveReadings and checks its bin layout and its dB levels against
 * the tone.
 */
#include "detect/estimator.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "detect/detection_loop.hpp"

namespace korvane {
namespace {

// Builds `length` int16 samples of a sine at `hz`, optionally adding Gaussian noise. The fixed
// seed makes every block repeatable. The deviation falls back to 1.0 when noise is zero because a
// normal distribution needs a positive deviation; it is never sampled in that case.
std::vector<std::int16_t> sine(double hz, double amplitude, double noise = 0, int length = CHUNK) {
  std::mt19937 random(7);
  std::normal_distribution<double> hiss(0.0, noise > 0 ? noise : 1.0);
  std::vector<std::int16_t> block(static_cast<std::size_t>(length));
  for (int n = 0; n < length; ++n) {
    double value = amplitude * std::sin(2 * std::numbers::pi * hz * n / RATE);
    if (noise > 0) value += hiss(random);
    block[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(std::lround(value));
  }
  return block;
}

// Width in Hz of one reported bin; every expected estimate below is a bin number times this.
constexpr double BIN_STEP = 5512.5 / 1025;

TEST(FrequencyEstimator, ReportsThePeakBinScaledByTheOffset) {
  struct Case {
    double tone_hz, offset, expected;
  };
  // A 1000 Hz tone peaks in bin 186 and is reported as 186 × 5512.5 / 1025 = 1000.317 Hz. An
  // offset of 0.01 multiplies that by 1.01, giving 1010.320.
  const Case cases[] = {
      {1000, 0, 1000.3170731707318},
      {1000, 0.01, 1010.3202439024391},
      {2205, 0, 5512.5 * 410 / 1025},
      {260, 0, 5512.5 * 48 / 1025},
      {2995, 0, 5512.5 * 556 / 1025},  // bin 556 of 2048: the report divides by 1025
  };
  FrequencyEstimator estimator;
  for (const auto& c : cases) {
    EXPECT_EQ(estimator.estimate(sine(c.tone_hz, 8000), c.offset), c.expected) << c.tone_hz << " Hz";
  }
}

TEST(FrequencyEstimator, FindsTheToneUnderNoiseWithinOneBin) {
  FrequencyEstimator estimator;
  for (double hz : {300.0, 853.2, 1472.9, 2500.0}) {
    EXPECT_NEAR(estimator.estimate(sine(hz, 3000, 2000), 0), hz, BIN_STEP) << hz << " Hz";
  }
}

TEST(FrequencyEstimator, ToneOutsideTheBandIsNotReported) {
  FrequencyEstimator estimator;
  // 150 Hz lies below the band and 3500 Hz above it, so the estimate stays within the band's bins
  // but lands more than 50 Hz from the tone.
  for (double hz : {150.0, 3500.0}) {
    const double estimate = estimator.estimate(sine(hz, 8000), 0);
    EXPECT_GE(estimate, BIN_STEP * LOWEST_BIN) << hz << " Hz";
    EXPECT_LE(estimate, BIN_STEP * (FIRST_EXCLUDED_BIN - 1)) << hz << " Hz";
    EXPECT_GT(std::abs(estimate - hz), 50) << hz << " Hz";
  }
}

TEST(FrequencyEstimator, EmptyBandOrOffsetOfMinusOneFallsBackToAZeroBin) {
  FrequencyEstimator estimator;
  // An all-zero block and an offset of -1 both come back as exactly one bin step.
  EXPECT_EQ(estimator.estimate(std::vector<std::int16_t>(CHUNK, 0), 0), BIN_STEP);
  EXPECT_EQ(estimator.estimate(sine(1000, 8000), -1), BIN_STEP);
}

TEST(FrequencyEstimator, RefusesABlockOfTheWrongLength) {
  FrequencyEstimator estimator;
  EXPECT_THROW(estimator.estimate(std::vector<std::int16_t>(CHUNK - 1), 0), std::invalid_argument);
}

TEST(LiveSpectrum, ShowsTheLastBlocksToneAtItsFrequencyAndLevel) {
  FrequencyEstimator estimator;
  LiveReadings readings;
  EXPECT_FALSE(readings.spectrum().has_value());

  // A tone at half of full scale should peak near -6 dB, since 20·log10(0.5) ≈ -6.02.
  // store_spectrum takes its levels from this last estimated block.
  estimator.estimate(sine(1000, 32767 / 2.0), 0);
  readings.store_spectrum(estimator);
  const Spectrum half_scale = readings.spectrum().value();
  ASSERT_EQ(half_scale.levels.size(), static_cast<std::size_t>(FIRST_EXCLUDED_BIN - LOWEST_BIN));
  EXPECT_DOUBLE_EQ(half_scale.hz_per_bin, BIN_STEP);
  EXPECT_DOUBLE_EQ(half_scale.first_hz, BIN_STEP * LOWEST_BIN);
  const auto peak = std::max_element(half_scale.levels.begin(), half_scale.levels.end());
  const double peak_hz = half_scale.first_hz + half_scale.hz_per_bin * static_cast<double>(peak - half_scale.levels.begin());
  EXPECT_NEAR(peak_hz, 1000, BIN_STEP);
  EXPECT_NEAR(*peak, -6.0, 1.0);  // half of full scale

  // The next estimate replaces the stored levels; silence puts every bin at the -120 floor.
  estimator.estimate(std::vector<std::int16_t>(CHUNK, 0), 0);
  readings.store_spectrum(estimator);
  const Spectrum silence = readings.spectrum().value();
  EXPECT_TRUE(std::all_of(silence.levels.begin(), silence.levels.end(), [](float level) { return level == -120.0f; }));
}

}  // namespace
}  // namespace korvane
