#include "finder/tone_finder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "finder_signals.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using test_support::noise_for_snr;
using test_support::Waveform;
using test_support::tones_in;

constexpr double AMPLITUDE = 8000;
// The edge error the tone file sections allow for (page_sections.cpp).
constexpr double EDGE_ERROR_SECONDS = 0.005;

struct Condition {
  const char* name;
  double snr_db;          // 0: no noise
  double relative_error;  // largest allowed for the frequency
};

// A tone after 0.5 s and before 0.7 s of silence, or of the same noise. The
// noise covers the whole band of the rate, as loud within the finder's band
// as at 11025 Hz.
Waveform recording_of(double hz, double seconds, const Condition& condition, unsigned seed, int rate = RATE) {
  Waveform recording(rate);
  recording.silence(0.5).tone(hz, seconds, AMPLITUDE).silence(0.7);
  const double widening = std::sqrt(static_cast<double>(rate) / RATE);
  if (condition.snr_db > 0) recording.noise(noise_for_snr(AMPLITUDE, condition.snr_db) * widening, seed);
  return recording;
}

std::vector<HeardTone> tones_of(double hz, double seconds, const Condition& condition, unsigned seed) {
  return tones_in(recording_of(hz, seconds, condition, seed));
}

void expect_measured(const std::vector<HeardTone>& tones, double hz, double seconds, const Condition& condition) {
  const std::string what = std::string(condition.name) + ", " + std::to_string(hz) + " Hz for " +
                           std::to_string(seconds) + " s";
  ASSERT_EQ(tones.size(), 1U) << what;
  const HeardTone& tone = tones[0];
  EXPECT_LE(std::abs(tone.hz / hz - 1), condition.relative_error) << what << ": heard " << tone.hz;
  // Printed to 0.1 Hz, it reads as the tone's own frequency.
  EXPECT_LT(std::abs(tone.hz - hz), 0.05) << what << ": heard " << tone.hz;
  EXPECT_NEAR(tone.start, 0.5, EDGE_ERROR_SECONDS) << what;
  EXPECT_NEAR(tone.end, 0.5 + seconds, EDGE_ERROR_SECONDS) << what;
  EXPECT_NEAR(tone.amplitude, AMPLITUDE, AMPLITUDE * 0.05) << what;
  EXPECT_FALSE(tone.cut_start || tone.cut_end) << what;
}

const Condition CLEAN{"clean", 0, 0.001};
const Condition NOISY{"6 dB SNR", 6, 0.003};

TEST(FindTones, MeasuresOneSecondTonesAcrossTheBandCleanAndAtSixDecibels) {
  const double frequencies[] = {300, 347.3, 512.6, 853.2, 1000, 1472.9, 2005.5, 2437.1, 2811.4, 3000};
  unsigned seed = 11;
  for (const Condition& condition : {CLEAN, NOISY}) {
    for (const double hz : frequencies) expect_measured(tones_of(hz, 1.0, condition, ++seed), hz, 1.0, condition);
  }
}

TEST(FindTones, MeasuresTheShortestAndALongToneAtSixDecibels) {
  struct Case {
    double hz;
    double seconds;
  };
  const Case cases[] = {{349.0, 0.2}, {2600.0, 0.2}, {716.1, 8.5}, {2205.0, 14.0}};
  unsigned seed = 40;
  for (const Case& c : cases) expect_measured(tones_of(c.hz, c.seconds, NOISY, ++seed), c.hz, c.seconds, NOISY);
}

TEST(FindTones, HearsNothingOutsideTheLiveEstimatorsBandOrShorterThanAPageTone) {
  struct Case {
    double hz;
    double seconds;
  };
  const Case cases[] = {{242.0, 2}, {3040.0, 2}, {3100.0, 2}, {1000.0, 0.15}};
  unsigned seed = 60;
  for (const Case& c : cases) {
    for (const Condition& condition : {CLEAN, NOISY}) {
      EXPECT_TRUE(tones_of(c.hz, c.seconds, condition, ++seed).empty()) << c.hz << " Hz for " << c.seconds << " s, "
                                                                        << condition.name;
    }
  }
}

// Recordings at the rates receivers and sound cards record at are converted
// to 11025 Hz as they are read, and measure as precisely as at 11025 Hz.
// The shortest tones go in clean: at 6 dB, a fifth of a second is too little
// to be within 0.05 Hz for every noise, at 11025 Hz as well.
TEST(FindTones, MeasuresTonesInFilesAtTheCommonRatesAsPreciselyAsAt11025Hz) {
  struct Case {
    double hz;
    double seconds;
    const Condition& condition;
  };
  const Case cases[] = {
      {300, 1.0, CLEAN},   {853.2, 1.0, CLEAN}, {2005.5, 1.0, CLEAN}, {3000, 1.0, CLEAN},
      {300, 1.0, NOISY},   {853.2, 1.0, NOISY}, {2005.5, 1.0, NOISY}, {3000, 1.0, NOISY},
      {349.0, 0.2, CLEAN}, {2600.0, 0.2, CLEAN},
  };
  test_support::TempDir dir;
  unsigned seed = 80;
  for (const int rate : {22050, 44100, 48000}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz file");
    for (const Case& c : cases) {
      const Waveform recording = recording_of(c.hz, c.seconds, c.condition, ++seed, rate);
      expect_measured(tones_in_file(recording, dir / "tone.wav"), c.hz, c.seconds, c.condition);
    }
  }
}

TEST(FindTones, HearsNoToneAboveWhat11025HzCarriesFoldedIntoTheBand) {
  test_support::TempDir dir;
  for (const int rate : {22050, 44100, 48000}) {
    // Converted without filtering, it would read as 11025 - 9000 = 2025 Hz.
    Waveform recording(rate);
    recording.silence(0.5).tone(9000, 2.0, 30000).silence(0.7);
    EXPECT_TRUE(tones_in_file(recording, dir / "high.wav").empty()) << rate << " Hz file";
  }
}

}  // namespace
}  // namespace korvane
