#include "detect/known_tones.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/settings_file.hpp"
#include "detect/block_detector.hpp"
#include "detect/frequency_history.hpp"
#include "signals.hpp"
#include "tones/tone_snapshot.hpp"

namespace korvane {
namespace {

using test_support::Signal;

// A standard page, a short page with a gap and a long tone.
const std::string TONES =
    "[Tone1]\ndescription = Medic 3\natone = 853.2\natonelength = 1.0\nbtone = 1472.9\nbtonelength = 3.0\n"
    "[Tone5]\ndescription = Squad 5\natone = 568.1\natonelength = 0.5\ngaplength = 0.4\nbtone = 339.6\n"
    "btonelength = 0.5\n"
    "[Longtone1]\ndescription = All Call\nlongtone = 1200.0\nlongtonelength = 6.0\n";

constexpr double TONE_AMPLITUDE = 800;  // RMS 566, so the noise of a weak page stays far from clipping

ToneSnapshot snapshot_of(const std::string& text) { return build_tone_snapshot(SettingsFile::parse(text)); }

// The section names of every tone set matched at any block.
std::set<std::string> heard(const std::vector<std::int16_t>& pcm, DetectorKind kind, const ToneSnapshot& tones,
                            double threshold = 1) {
  BlockDetector detector(kind);
  std::set<std::string> names;
  for (std::size_t start = 0; start + CHUNK <= pcm.size(); start += CHUNK) {
    for (const std::size_t p : detector.analyse(std::span(pcm).subspan(start, CHUNK), tones, threshold, 0).matched) {
      names.insert(tones.tone_sets()[p].name);
    }
  }
  return names;
}

std::set<std::string> heard(const Signal& signal, DetectorKind kind, const ToneSnapshot& tones, double threshold = 1) {
  return heard(signal.pcm(), kind, tones, threshold);
}

std::vector<std::int16_t> mixed(const Signal& one, const std::vector<std::int16_t>& added) {
  std::vector<std::int16_t> sum = one.pcm();
  sum.resize(std::max(sum.size(), added.size()));
  for (std::size_t n = 0; n < added.size(); ++n) sum[n] = static_cast<std::int16_t>(sum[n] + added[n]);
  return sum;
}

// Two vowels of a voice at 113.6 Hz, 0.4 s apart, each with its eight
// harmonics: in the first the fifth (568 Hz) is loudest, in the second the
// third (341 Hz), 6 dB above the rest: to the loudest bin alone, Squad 5's
// page.
std::vector<std::int16_t> vowels_like_squad_5() {
  constexpr double PITCH = 113.6;
  std::vector<std::int16_t> sum;
  for (int harmonic = 1; harmonic <= 8; ++harmonic) {
    const double first = harmonic == 5 ? TONE_AMPLITUDE : TONE_AMPLITUDE / 2;
    const double second = harmonic == 3 ? TONE_AMPLITUDE : TONE_AMPLITUDE / 2;
    sum = mixed(Signal()
                    .silence(1)
                    .tone(PITCH * harmonic, 0.6, first)
                    .silence(0.4)
                    .tone(PITCH * harmonic, 0.6, second)
                    .silence(1),
                sum);
  }
  return sum;
}

// White noise whose RMS is `snr_db` below the tones' RMS over the whole band.
double noise_for(double snr_db) { return TONE_AMPLITUDE / std::sqrt(2.0) * std::pow(10.0, -snr_db / 20); }

// The page starts `phase` eighths of a block after a second of noise.
Signal two_tone_page(double a, double a_seconds, double gap_seconds, double b, double b_seconds, int phase) {
  return Signal()
      .silence(1 + phase / 8.0 * CHUNK / RATE)
      .tone(a, a_seconds, TONE_AMPLITUDE)
      .silence(gap_seconds)
      .tone(b, b_seconds, TONE_AMPLITUDE)
      .silence(1);
}

struct WeakPage {
  const char* what;
  double a, a_seconds, gap_seconds, b, b_seconds;
  const char* name;
  double snr_db;
};

// A short tone gives fewer blocks to sum, so the short page is found down to
// a higher SNR than the standard one.
TEST(SensitiveDetector, FindsWeakPagesThatTheStandardOneMostlyMisses) {
  const ToneSnapshot tones = snapshot_of(TONES);
  const WeakPage pages[] = {{"standard page", 853.2, 1.0, 0, 1472.9, 3.0, "Tone1", -18},
                            {"short page with a gap", 568.1, 0.5, 0.4, 339.6, 0.5, "Tone5", -16}};
  for (const WeakPage& page : pages) {
    int standard_found = 0;
    for (int phase = 0; phase < 8; ++phase) {
      const Signal signal = two_tone_page(page.a, page.a_seconds, page.gap_seconds, page.b, page.b_seconds, phase)
                                .noise(noise_for(page.snr_db), static_cast<unsigned>(100 + phase));
      EXPECT_EQ(heard(signal, DetectorKind::sensitive, tones), std::set<std::string>{page.name})
          << page.what << " at phase " << phase << "/8";
      standard_found += heard(signal, DetectorKind::standard, tones).contains(page.name) ? 1 : 0;
    }
    // Else this audio would not show what the sensitive detector adds.
    EXPECT_LT(standard_found, 8) << page.what;
  }
}

TEST(SensitiveDetector, FindsCleanPagesAsTheStandardOneDoes) {
  const ToneSnapshot tones = snapshot_of(TONES);
  // The last one clipped square by the transmitter, odd harmonics and all.
  const Signal pages[] = {
      two_tone_page(853.2, 1.0, 0, 1472.9, 3.0, 3), two_tone_page(568.1, 0.5, 0.4, 339.6, 0.5, 5),
      Signal().silence(1).tone(1200, 6.3, TONE_AMPLITUDE).silence(1),
      Signal().silence(1).tone(568.1, 0.5, 100000).silence(0.4).tone(339.6, 0.5, 100000).silence(1)};
  const std::set<std::string> names[] = {{"Tone1"}, {"Tone5"}, {"Longtone1"}, {"Tone5"}};
  for (std::size_t i = 0; i < std::size(pages); ++i) {
    EXPECT_EQ(heard(pages[i], DetectorKind::sensitive, tones), names[i]) << "page " << i << " without noise";
    EXPECT_EQ(heard(pages[i], DetectorKind::standard, tones), names[i]) << "page " << i << " without noise";
    // Below the squelch level the silence around the page stays silence.
    EXPECT_EQ(heard(pages[i], DetectorKind::sensitive, tones, 100), names[i]) << "page " << i << " with squelch";
  }
}

// Two stations toned one right after the other: the summed blocks around
// the change must not cost the second page its tone A.
TEST(SensitiveDetector, FindsPagesThatFollowEachOtherWithoutAPause) {
  const ToneSnapshot tones = snapshot_of(TONES);
  const Signal pages = Signal()
                           .silence(1)
                           .tone(853.2, 1.0, TONE_AMPLITUDE)
                           .tone(1472.9, 3.0, TONE_AMPLITUDE)
                           .tone(568.1, 0.5, TONE_AMPLITUDE)
                           .silence(0.4)
                           .tone(339.6, 0.5, TONE_AMPLITUDE)
                           .silence(1);
  const std::set<std::string> both = {"Tone1", "Tone5"};
  EXPECT_EQ(heard(pages, DetectorKind::sensitive, tones), both);
  EXPECT_EQ(heard(Signal(pages).noise(noise_for(-10), 12), DetectorKind::sensitive, tones), both);
}

TEST(SensitiveDetector, FindsNothingInAudioThatIsNoPage) {
  const ToneSnapshot tones = snapshot_of(TONES);
  Signal warble;
  warble.silence(1);
  for (int i = 0; i < 30; ++i) warble.tone(853.2, 1 / 12.0, TONE_AMPLITUDE).tone(1472.9, 1 / 12.0, TONE_AMPLITUDE);
  // A melody 10 dB louder than the page's tones, a note every 0.3 s.
  Signal melody;
  for (int note = 0; note < 20; ++note) melody.tone(1800 + 150 * (note % 5), 0.3, TONE_AMPLITUDE * 3.16);
  struct NotAPage {
    const char* what;
    std::vector<std::int16_t> pcm;
  };
  const NotAPage cases[] = {
      {"a minute of hiss", Signal().silence(60).noise(noise_for(-10), 5).pcm()},
      {"the standard page 3 % off", two_tone_page(853.2 * 1.03, 1.0, 0, 1472.9 * 0.97, 3.0, 2).noise(30, 6).pcm()},
      {"the short page 3 % off", two_tone_page(568.1 * 0.97, 0.5, 0.4, 339.6 * 1.03, 0.5, 4).noise(30, 7).pcm()},
      {"a loud near miss 2.1 % off without noise", two_tone_page(853.2 * 1.021, 1.0, 0, 1472.9 * 1.021, 3.0, 0).pcm()},
      {"tone A, then B for half its time", two_tone_page(853.2, 1.0, 0, 1472.9, 1.5, 1).noise(30, 8).pcm()},
      {"the page's tones warbling 6 times a second", warble.silence(1).noise(30, 9).pcm()},
      {"a carrier 5 % above the long tone",
       Signal().silence(1).tone(1260, 8, TONE_AMPLITUDE).silence(1).noise(30, 10).pcm()},
      {"the page's tones under a louder melody", mixed(two_tone_page(853.2, 1.0, 0, 1472.9, 3.0, 0), melody.pcm())},
      {"vowels whose loudest harmonics are a short page's tones", vowels_like_squad_5()},
  };
  for (const NotAPage& item : cases) {
    EXPECT_EQ(heard(item.pcm, DetectorKind::sensitive, tones), std::set<std::string>{}) << item.what;
  }
  EXPECT_EQ(heard(vowels_like_squad_5(), DetectorKind::standard, tones), std::set<std::string>{"Tone5"})
      << "the vowels fool the loudest bin, so they show what the harmonics add";
}

TEST(SensitiveDetector, ListensForTheToneSetsOfTheSnapshotInHand) {
  const ToneSnapshot without_medic = snapshot_of(
      "[Longtone1]\ndescription = All Call\nlongtone = 1200\n"
      "longtonelength = 6\n");
  const ToneSnapshot with_medic = snapshot_of(TONES);
  const std::vector<std::int16_t> pcm = two_tone_page(853.2, 1.0, 0, 1472.9, 3.0, 0).noise(noise_for(-15), 11).pcm();
  BlockDetector detector(DetectorKind::sensitive);
  std::set<std::string> names;
  for (std::size_t start = 0, block = 0; start + CHUNK <= pcm.size(); start += CHUNK, ++block) {
    // A reload while tone A sounds: the tone set's frequencies count from then on.
    const ToneSnapshot& tones = block < 8 ? without_medic : with_medic;
    for (const std::size_t p : detector.analyse(std::span(pcm).subspan(start, CHUNK), tones, 1, 0).matched) {
      names.insert(tones.tone_sets()[p].name);
    }
  }
  EXPECT_EQ(names, std::set<std::string>{"Tone1"});
}

TEST(SensitiveDetector, SwitchingDetectorsStartsAFreshHistory) {
  const ToneSnapshot tones = snapshot_of(TONES);
  const std::vector<std::int16_t> pcm = two_tone_page(853.2, 1.0, 0, 1472.9, 3.0, 0).pcm();
  BlockDetector detector;
  std::set<std::string> names;
  for (std::size_t start = 0, block = 0; start + CHUNK <= pcm.size(); start += CHUNK, ++block) {
    if (block == 10) detector.use(DetectorKind::sensitive);  // during tone B: the page is cut
    for (const std::size_t p : detector.analyse(std::span(pcm).subspan(start, CHUNK), tones, 1, 0).matched) {
      names.insert(tones.tone_sets()[p].name);
    }
  }
  EXPECT_EQ(detector.kind(), DetectorKind::sensitive);
  EXPECT_EQ(names, std::set<std::string>{});
}

TEST(FrequencyHistory, ReplacesTheSlotOfAGivenAge) {
  FrequencyHistory history;
  for (int hz = 1; hz <= 45; ++hz) history.push(hz);
  history.replace(0, 100);
  history.replace(1, 200);
  history.replace(39, 300);
  const auto slots = history.slots();
  EXPECT_EQ(slots[39], 100);
  EXPECT_EQ(slots[38], 200);
  EXPECT_EQ(slots[37], 43);
  EXPECT_EQ(slots[0], 300);
  history.push(46);
  EXPECT_EQ(history.slots()[38], 100) << "the replaced value moves on with the history";
}

}  // namespace
}  // namespace korvane
