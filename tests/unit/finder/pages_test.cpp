/*
 * Tests assemble_pages, which turns the tones the finder heard into pages: two-tone pages, long
 * tones, or incomplete pages with a reason. One test synthesises recordings, clean and with noise
 * at 6 dB, and runs the finder over them. The other feeds hand-made tone lists to check the
 * pairing rules directly. Both compare one summary line per page, built by summary.
 */
#include "finder/pages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "finder_signals.hpp"

namespace korvane {
namespace {

using test_support::noise_for_snr;
using test_support::tones_in;
using test_support::Waveform;

// "two-tone 853 gap 0.5 1473", "long-tone 1200", "incomplete 853 (no tone B)".
std::string summary(const HeardPage& page) {
  // Indexed by the PageKind value, so this order must follow the enum's order of two_tone,
  // long_tone, incomplete.
  const char* kinds[] = {"two-tone", "long-tone", "incomplete"};
  std::string text = kinds[static_cast<int>(page.kind)];
  text += " " + std::to_string(std::lround(page.tones[0].hz));
  // Only a page with two tones prints a gap and tone B, so tone A alone shows one frequency and
  // its reason.
  if (page.tones.size() == 2) {
    char gap[16];
    std::snprintf(gap, sizeof gap, "%.1f", page.gap());
    text += std::string(" gap ") + gap + " " + std::to_string(std::lround(page.tones[1].hz));
  }
  if (page.kind == PageKind::incomplete) text += " (" + page.why_incomplete + ")";
  return text;
}

std::vector<std::string> summaries(const std::vector<HeardPage>& pages) {
  std::vector<std::string> texts;
  for (const HeardPage& page : pages) texts.push_back(summary(page));
  return texts;
}

struct RecordingCase {
  const char* name;
  std::function<void(Waveform&)> make;
  std::vector<std::string> expected;
};

// Warbles, DTMF pairs, noise, voice and sliding whistles must give no pages. A 70 ms dropout
// inside a long tone still gives one long tone. A page cut by either end of the recording is
// incomplete, with that reason.
const RecordingCase RECORDINGS[] = {
    {"two-tone without a gap", [](Waveform& w) { w.silence(0.5).tone(853.2, 1.0).tone(1472.9, 3.0).silence(1); },
     {"two-tone 853 gap 0.0 1473"}},
    {"two-tone with a gap",
     [](Waveform& w) { w.silence(0.5).tone(853.2, 1.0).silence(0.5).tone(1472.9, 3.0).silence(1); },
     {"two-tone 853 gap 0.5 1473"}},
    {"long tone", [](Waveform& w) { w.silence(0.5).tone(1200, 6.0).silence(1); }, {"long-tone 1200"}},
    {"a long tone that drops out for 70 ms",
     [](Waveform& w) { w.silence(0.5).tone(1200, 2.0).silence(0.07).tone(1200, 2.0).silence(1); }, {"long-tone 1200"}},
    {"a page clipped by an overdriven receiver, its harmonics 10 dB down",
     [](Waveform& w) { w.silence(0.5).tone(453.1, 1.0, 90000).tone(810, 3.0, 90000).silence(1); },
     {"two-tone 453 gap 0.0 810"}},
    {"two pages in a row and voice after them",
     [](Waveform& w) {
       // Two pages with different tones, 0.6 s apart, must give two summaries, and the voice after
       // them nothing.
       w.silence(0.5).tone(600, 0.4).tone(2000, 0.8).silence(0.6).tone(349, 1.0).tone(716.1, 3.0).voice(3);
     },
     {"two-tone 600 gap 0.0 2000", "two-tone 349 gap 0.0 716"}},
    {"slow warble", [](Waveform& w) { w.silence(0.5).alternate(700, 1000, 0.25, 4).silence(1); }, {}},
    {"fast warble", [](Waveform& w) { w.silence(0.5).alternate(700, 1000, 0.06, 4).silence(1); }, {}},
    {"DTMF", [](Waveform& w) { w.silence(0.5).dual(697, 1209, 2, 5000, 5000).silence(1); }, {}},
    {"DTMF with the high tone 6 dB louder", [](Waveform& w) { w.silence(0.5).dual(852, 1477, 2, 3000, 6000).silence(1); },
     {}},
    {"noise", [](Waveform& w) { w.silence(5).noise(3000, 5); }, {}},
    {"voice", [](Waveform& w) { w.silence(0.5).voice(5).silence(1); }, {}},
    {"whistle sliding up an octave", [](Waveform& w) { w.silence(0.5).glide(800, 1600, 2).silence(1); }, {}},
    {"whistle sliding 3 % a second", [](Waveform& w) { w.silence(0.5).glide(1000, 1100, 3).silence(1); }, {}},
    {"recording ends inside tone B", [](Waveform& w) { w.silence(0.5).tone(853.2, 1.0).tone(1472.9, 1.2); },
     {"incomplete 853 gap 0.0 1473 (cut by the end of the recording)"}},
    {"tone A without tone B", [](Waveform& w) { w.silence(0.5).tone(853.2, 1.0).silence(2); },
     {"incomplete 853 (no tone B)"}},
    {"recording starts inside tone A", [](Waveform& w) { w.tone(853.2, 0.6).tone(1472.9, 3.0).silence(1); },
     {"incomplete 853 gap 0.0 1473 (cut by the start of the recording)"}},
};

TEST(AssemblePages, FindsThePagesOfEachRecordingCleanAndAtSixDecibels) {
  for (const RecordingCase& recording : RECORDINGS) {
    for (const bool noisy : {false, true}) {
      Waveform waveform;
      recording.make(waveform);
      // Noise set for 6 dB SNR against an amplitude of 8000, seeded with 21 for every recording.
      if (noisy) waveform.noise(noise_for_snr(8000, 6), 21);
      const std::vector<HeardTone> tones = tones_in(waveform);
      EXPECT_EQ(summaries(assemble_pages(tones)), recording.expected)
          << recording.name << (noisy ? " at 6 dB" : " clean");
    }
  }
}

// A tone at amplitude 8000 from start to end seconds, with both trailing flags false.
HeardTone heard(double hz, double start, double end) { return {start, end, hz, 8000, false, false}; }

struct RuleCase {
  const char* name;
  std::vector<HeardTone> tones;
  std::vector<std::string> expected;
};

// A gap of 1 s still pairs, but 1.1 s leaves tone A alone and makes the 3 s tone B a long tone. A
// lone tone is a long tone at 2 s but not at 1.9 s. Three alternating tones without pauses are a
// warble and give nothing. 710 Hz is about 1.4 % from 700 Hz, inside 2 %, so it still counts as
// the warble's first tone.
TEST(AssemblePages, PairsTonesByTheirGapsAndLeavesOutWarbles) {
  const RuleCase cases[] = {
      {"a gap of 1 s still pairs", {heard(853.2, 0, 1), heard(1472.9, 2, 5)}, {"two-tone 853 gap 1.0 1473"}},
      {"a longer gap parts them",
       {heard(853.2, 0, 1), heard(1472.9, 2.1, 5.1)},
       {"incomplete 853 (no tone B)", "long-tone 1473"}},
      {"a lone tone of 2 s is a long tone", {heard(1200, 0, 2)}, {"long-tone 1200"}},
      {"a lone tone of 1.9 s is tone A alone", {heard(1200, 0, 1.9)}, {"incomplete 1200 (no tone B)"}},
      {"three tones: a page and a tone A alone",
       {heard(600, 0, 1), heard(800, 1, 4), heard(1000, 4, 5)},
       {"two-tone 600 gap 0.0 800", "incomplete 1000 (no tone B)"}},
      {"A B A without pauses is a warble", {heard(700, 0, 0.5), heard(1000, 0.5, 1), heard(700, 1, 1.5)}, {}},
      {"a warble then a page",
       {heard(700, 0, 0.5), heard(1000, 0.5, 1), heard(700, 1, 1.5), heard(853.2, 3, 4), heard(1472.9, 4, 7)},
       {"two-tone 853 gap 0.0 1473"}},
      {"A B A with pauses is a page and tone A again",
       {heard(700, 0, 1), heard(1000, 1.3, 4), heard(700, 4.3, 5.3)},
       {"two-tone 700 gap 0.3 1000", "incomplete 700 (no tone B)"}},
      {"tones within 2 % are the same tone in a warble",
       {heard(700, 0, 0.5), heard(1000, 0.5, 1), heard(710, 1, 1.5)},
       {}},
  };
  for (const RuleCase& rule : cases) {
    // Each case's name labels its failure.
    EXPECT_EQ(summaries(assemble_pages(rule.tones)), rule.expected) << rule.name;
  }
}

}  // namespace
}  // namespace korvane
