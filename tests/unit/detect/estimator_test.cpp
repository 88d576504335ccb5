#include "detect/estimator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace korvane {
namespace {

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

constexpr double BIN_STEP = 5512.5 / 1025;

TEST(FrequencyEstimator, ReportsThePeakBinScaledByTheOffset) {
  struct Case {
    double tone_hz, offset, expected;
  };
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
  for (double hz : {150.0, 3500.0}) {
    const double estimate = estimator.estimate(sine(hz, 8000), 0);
    EXPECT_GE(estimate, BIN_STEP * LOWEST_BIN) << hz << " Hz";
    EXPECT_LE(estimate, BIN_STEP * (FIRST_EXCLUDED_BIN - 1)) << hz << " Hz";
    EXPECT_GT(std::abs(estimate - hz), 50) << hz << " Hz";
  }
}

TEST(FrequencyEstimator, EmptyBandOrOffsetOfMinusOneFallsBackToAZeroBin) {
  FrequencyEstimator estimator;
  EXPECT_EQ(estimator.estimate(std::vector<std::int16_t>(CHUNK, 0), 0), BIN_STEP);
  EXPECT_EQ(estimator.estimate(sine(1000, 8000), -1), BIN_STEP);
}

TEST(FrequencyEstimator, RefusesABlockOfTheWrongLength) {
  FrequencyEstimator estimator;
  EXPECT_THROW(estimator.estimate(std::vector<std::int16_t>(CHUNK - 1), 0), std::invalid_argument);
}

}  // namespace
}  // namespace korvane
