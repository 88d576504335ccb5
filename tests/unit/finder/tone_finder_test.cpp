#include "finder/tone_finder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "finder_signals.hpp"

namespace korvane {
namespace {

using testing::noise_for_snr;
using testing::Waveform;
using testing::tones_in;

constexpr double AMPLITUDE = 8000;

struct Precision {
  double snr_db;                // none: clean
  double relative_hz_error;     // largest allowed
  double edge_error_seconds;    // largest allowed for each edge
};

// One 1-s tone at each frequency across the band, after 0.5 s and before
// 0.7 s of silence (or of the same noise).
void expect_measured(const Precision& precision, bool noisy) {
  const double frequencies[] = {300, 347.3, 512.6, 853.2, 1000, 1472.9, 2005.5, 2437.1, 2811.4, 3000};
  unsigned seed = 11;
  for (const double hz : frequencies) {
    Waveform signal;
    signal.silence(0.5).tone(hz, 1.0, AMPLITUDE).silence(0.7);
    if (noisy) signal.noise(noise_for_snr(AMPLITUDE, precision.snr_db), ++seed);
    const std::vector<HeardTone> tones = tones_in(signal);
    ASSERT_EQ(tones.size(), 1U) << hz << " Hz";
    EXPECT_LE(std::abs(tones[0].hz / hz - 1), precision.relative_hz_error) << hz << " Hz heard as " << tones[0].hz;
    EXPECT_NEAR(tones[0].start, 0.5, precision.edge_error_seconds) << hz << " Hz";
    EXPECT_NEAR(tones[0].end, 1.5, precision.edge_error_seconds) << hz << " Hz";
    EXPECT_NEAR(tones[0].amplitude, AMPLITUDE, AMPLITUDE * 0.05) << hz << " Hz";
    EXPECT_FALSE(tones[0].cut_start || tones[0].cut_end) << hz << " Hz";
  }
}

TEST(FindTones, MeasuresACleanToneWithinATenthOfAPercentAndItsEdgesWithinFiveMilliseconds) {
  expect_measured({0, 0.001, 0.005}, false);
}

TEST(FindTones, MeasuresAToneAtSixDecibelsSignalToNoiseWithinThreeTenthsOfAPercent) {
  expect_measured({6, 0.003, 0.005}, true);
}

}  // namespace
}  // namespace korvane
