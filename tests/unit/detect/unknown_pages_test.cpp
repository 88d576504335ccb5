// The watcher of unknown pages: what it takes for a page (two steady tones
// A then B, or one long tone), what it never takes for one (a warble, a
// glide, a melody, a lone short tone, voice), and that a page a tone set
// has is not listed; then the estimator's measure of one tone, on real
// signals.
#include "detect/unknown_pages.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/settings_file.hpp"
#include "detect/estimator.hpp"
#include "signals.hpp"
#include "tones/tone_snapshot.hpp"

namespace korvane {
namespace {

// The seconds one block covers; in watch, block i ends at START + i × BLOCK.
constexpr double BLOCK = static_cast<double>(CHUNK) / RATE;
constexpr double START = 1714567890;  // when the first block ended

// Blocks of `hz` (none: no tone) one after the other.
struct Blocks {
  // One entry per block; nullopt marks a block with no single tone.
  std::vector<std::optional<double>> hz;
  Blocks& tone(double frequency, std::size_t count) {
    hz.insert(hz.end(), count, frequency);
    return *this;
  }
  Blocks& quiet(std::size_t count) {
    hz.insert(hz.end(), count, std::nullopt);
    return *this;
  }
};

// What the watcher reports over `blocks`, each with the block it came at.
std::vector<std::pair<std::size_t, UnknownPage>> watch(const Blocks& blocks,
                                                       const ToneSnapshot& tones = ToneSnapshot()) {
  // Each call uses a new watcher and feeds it the blocks in order, numbered from 0. A page comes
  // back only from the observe call that closes it.
  UnknownPageWatcher watcher(BLOCK);
  std::vector<std::pair<std::size_t, UnknownPage>> pages;
  for (std::size_t i = 0; i < blocks.hz.size(); ++i) {
    const WatchedBlock block{.sequence = i, .end = START + static_cast<double>(i) * BLOCK, .tone_hz = blocks.hz[i]};
    if (const auto page = watcher.observe(block, tones)) pages.emplace_back(i, *page);
  }
  return pages;
}

ToneSnapshot snapshot_of(const std::string& text) {
  const SettingsFile file = SettingsFile::parse(text);
  return build_tone_snapshot(file);
}

TEST(UnknownPages, ATwoTonePageIsListedOnceAfterItsPauseWithWhatWasHeard) {
  // Blocks 0–2 are quiet, 3–7 tone A, 8 quiet, 9–24 tone B and 25–32 quiet. The lone quiet block 8
  // counts toward neither tone's length.
  const auto pages = watch(Blocks().quiet(3).tone(853.2, 5).quiet(1).tone(1472.9, 16).quiet(8));
  ASSERT_EQ(pages.size(), 1u);
  const auto& [at, page] = pages[0];
  // The first block ending over a second after tone B's last (index 24).
  EXPECT_EQ(at, 24 + 6u) << "once tone B is followed by a pause of over a second, not before";
  EXPECT_DOUBLE_EQ(page.a_hz, 853.2);
  EXPECT_NEAR(page.a_seconds, 5 * BLOCK, 1e-6);
  EXPECT_DOUBLE_EQ(page.b_hz, 1472.9);
  EXPECT_NEAR(page.b_seconds, 16 * BLOCK, 1e-6);
  EXPECT_NEAR(page.start, START + 2 * BLOCK, 1e-6) << "when tone A's first block began";
  EXPECT_EQ(page.first_block, 3u);
  EXPECT_EQ(page.last_block, 24u) << "tone B's last block, where its clip's pause begins";
  EXPECT_FALSE(page.long_tone());
}

TEST(UnknownPages, ALongToneIsListedAndAToneADroppingOutForABlockStaysOneTone) {
  // 12 + 1 + 20 blocks run from 0 to 32. The quiet block in the middle is counted in the tone's 33
  // blocks instead of splitting it in two.
  const auto long_tone = watch(Blocks().tone(1200, 12).quiet(1).tone(1200, 20).quiet(8));
  ASSERT_EQ(long_tone.size(), 1u);
  EXPECT_TRUE(long_tone[0].second.long_tone());
  EXPECT_EQ(long_tone[0].second.first_block, 0u);
  EXPECT_EQ(long_tone[0].second.last_block, 32u);
  EXPECT_NEAR(long_tone[0].second.a_seconds, 33 * BLOCK, 1e-6) << "the dropout is inside the tone";

  // 3 + 1 + 3 blocks of A become one A of 7 blocks, followed by 10 blocks of B.
  const auto faded_a = watch(Blocks().tone(853.2, 3).quiet(1).tone(853.2, 3).tone(1472.9, 10).quiet(8));
  ASSERT_EQ(faded_a.size(), 1u);
  EXPECT_NEAR(faded_a[0].second.a_seconds, 7 * BLOCK, 1e-6);
}

TEST(UnknownPages, WhatIsNoPageIsNeverListed) {
  Blocks glide;
  // Each block is 1.5 % above the one before, so the tone never holds steady.
  for (int i = 0; i < 30; ++i) glide.tone(800 * (1 + 0.015 * i), 1);
  Blocks warble;
  for (int i = 0; i < 8; ++i) warble.tone(i % 2 == 0 ? 1000 : 1500, 2);
  Blocks voice;
  // Multiplying by 7919 and taking the result modulo 900 scatters the frequency over 300 to 1199
  // Hz from one block to the next.
  for (int i = 0; i < 60; ++i) voice.tone(300 + (i * 7919) % 900, 1);
  // Every case ends in 10 quiet blocks, more than the six after which the first test's page was
  // listed. An empty result therefore means refused, not still pending.
  const std::pair<const char*, Blocks> cases[] = {
      {"a lone tone A", Blocks().tone(853.2, 5).quiet(10)},
      {"a long tone cut short", Blocks().tone(1200, 9).quiet(10)},
      {"tone B too late", Blocks().tone(853.2, 5).quiet(7).tone(1472.9, 10).quiet(10)},
      {"a warble", warble.quiet(10)},
      {"a glide", glide.quiet(10)},
      {"a melody of three tones", Blocks().tone(700, 3).tone(900, 3).tone(1100, 3).quiet(10)},
      {"voice: a new frequency every block", voice.quiet(10)},
      {"single blocks of tone", Blocks().tone(853.2, 1).quiet(1).tone(1472.9, 1).quiet(10)},
      {"tones too long to be a pair", Blocks().tone(853.2, 30).tone(1472.9, 30).quiet(10)},
  };
  for (const auto& [name, blocks] : cases) EXPECT_TRUE(watch(blocks).empty()) << name;
}

TEST(UnknownPages, APageWhoseTonesAToneSetHasIsNotListed) {
  // A settings text with one two-tone set and one long-tone set, turned into the snapshot the
  // watcher compares pages against.
  const ToneSnapshot tones = snapshot_of(
      "[Tone1]\ndescription = Engine 5\natone = 853.2\nbtone = 1472.9\n"
      "[Longtone1]\ndescription = Siren\nlongtone = 1200\n");
  const Blocks engine_five = Blocks().tone(855.0, 5).tone(1470.3, 16).quiet(8);  // a report step off
  EXPECT_TRUE(watch(engine_five, tones).empty());
  EXPECT_TRUE(watch(Blocks().tone(1200, 30).quiet(8), tones).empty());
  // A known set hides only the page its tones give in order and within tolerance. Swapped order, a
  // 4 % shift and A alone as a long tone are each still listed.
  EXPECT_EQ(watch(Blocks().tone(1472.9, 5).tone(853.2, 16).quiet(8), tones).size(), 1u) << "B then A is another page";
  EXPECT_EQ(watch(Blocks().tone(853.2 * 1.04, 5).tone(1472.9, 16).quiet(8), tones).size(), 1u)
      << "4 % off tone A, beyond its 2 % tolerance";
  EXPECT_EQ(watch(Blocks().tone(853.2, 30).quiet(8), tones).size(), 1u) << "tone A alone as a long tone";
}

TEST(UnknownPages, TheLogLineSaysTheTonesToATenthOfAHertzAndASecond) {
  const UnknownPage pair{.start = START,
                         .first_block = 0,
                         .last_block = 0,
                         .a_hz = 853.21,
                         .a_seconds = 1.04,
                         .b_hz = 1472.86,
                         .b_seconds = 3.1};
  const std::string text = unknown_page_text(pair);
  // rfind at position 0 checks that the text begins with this prefix and leaves the time after
  // "at" free. 853.21 and 1.04 come out as 853.2 and 1.0.
  EXPECT_EQ(text.rfind("unknown page heard: A 853.2 Hz 1.0 s, B 1472.9 Hz 3.1 s at ", 0), 0u) << text;
  // With b_hz and b_seconds at 0, the line takes the long-tone form.
  const UnknownPage long_tone{
      .start = START, .first_block = 0, .last_block = 0, .a_hz = 1200, .a_seconds = 6.14, .b_hz = 0, .b_seconds = 0};
  EXPECT_EQ(unknown_page_text(long_tone).rfind("unknown page heard: long tone 1200.0 Hz 6.1 s at ", 0), 0u);
}

TEST(UnknownPages, OnlyABlockWithItsPowerAtOneFrequencyHoldsOneTone) {
  FrequencyEstimator estimator;
  // Estimates over the first CHUNK samples and returns the share of the block's power that lies at
  // its peak.
  const auto share_of = [&](const test_support::Signal& signal) {
    const std::vector<std::int16_t> samples = signal.pcm();
    estimator.estimate(std::span(samples).first(CHUNK), 0);
    return estimator.peak_share();
  };
  // A little over one block, so that pcm yields at least CHUNK samples.
  const double block_seconds = BLOCK + 0.01;
  EXPECT_GT(share_of(test_support::Signal().tone(853.2, block_seconds)), 0.95);
  EXPECT_GT(share_of(test_support::Signal().tone(1472.9, block_seconds, 3000).noise(300)), ONE_TONE_SHARE)
      << "a page tone well above the hiss";
  EXPECT_LT(share_of(test_support::Signal().silence(block_seconds).noise(3000)), 0.1) << "hiss";
  // A voiced sound: a fundamental of 220 Hz and its harmonics.
  std::vector<double> mixed(static_cast<std::size_t>(CHUNK), 0.0);
  for (const auto& [hz, amplitude] : {std::pair{220.0, 3000.0}, {440.0, 2500.0}, {660.0, 2500.0}, {880.0, 2000.0}}) {
    const std::vector<double>& harmonic = test_support::Signal().tone(hz, block_seconds, amplitude).samples();
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] += harmonic[i];
  }
  std::vector<std::int16_t> voiced;
  // The four amplitudes add up to 10000, inside the int16 range, so these casts cannot overflow.
  for (const double sample : mixed) voiced.push_back(static_cast<std::int16_t>(sample));
  estimator.estimate(std::span(voiced).first(CHUNK), 0);
  EXPECT_LT(estimator.peak_share(), ONE_TONE_SHARE) << "a voiced sound spreads its power over its harmonics";
}

}  // namespace
}  // namespace korvane
