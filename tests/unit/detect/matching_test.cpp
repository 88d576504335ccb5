/*
 * Tests tone-page matching end to end. BlockDetector turns blocks of generated audio into a
 * frequency history and matched positions; ToneArming passes on only the tone sets still armed and
 * disables those it reports; reset_tones and reload_tones arm them again and log it. The Detector
 * fixture loads a tone file into ToneTables and runs audio block by block as the detection loop
 * would, and Rearm adds a Logger that writes to a string. The Matcher fixture drives
 * match_templates and ToneArming directly on hand-filled histories to pin down slot rules,
 * tolerances, ordering and the 40-slot history.
 */
#include "detect/matching.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/settings_file.hpp"
#include "detect/block_detector.hpp"
#include "detect/frequency_history.hpp"
#include "detect/tone_arming.hpp"
#include "signals.hpp"
#include "tones/tone_set.hpp"
#include "tones/tone_snapshot.hpp"
#include "tones/tone_tables.hpp"
#include "tone_set_makers.hpp"

namespace korvane {
namespace {

using test_support::Signal;

// Tone1 is a plain two-tone page, Tone2 a page with a 0.4 s gap and a colon in its description,
// and Longtone1 a single 2 s tone.
const std::string TONES =
    "[Tone1]\ndescription = Engine 1\natone = 600\nbtone = 800\natonelength = 1.0\nbtonelength = 3.0\n"
    "[Tone2]\ndescription = Rescue: North\natone = 1200\nbtone = 1600\natonelength = 1.0\n"
    "btonelength = 3.0\ngaplength = 0.4\n"
    "[Longtone1]\ndescription = Siren\nlongtone = 2000\nlongtonelength = 2\n";

// One reported page: the block index it was reported in, with the tone set's name and description.
struct Detection {
  std::size_t block;
  std::string name;
  std::string description;
};

class Detector : public ::testing::Test {
 protected:
  void SetUp() override { load(TONES); }

  // Parses the text, builds a snapshot from it and installs both in the tables. run reads the
  // current snapshot on every block, so a load takes effect from the next block.
  void load(const std::string& text) {
    const SettingsFile config = SettingsFile::parse(text);
    tables.install(build_tone_snapshot(config), config);
  }

  // Every match, block by block, as the detection loop would see it from
  // start-up on.
  std::vector<Detection> run(const Signal& signal, double threshold = 1, double tone_offset = 0) {
    // A new detector starts each run with an empty history, while arming is a fixture member and
    // carries its disabled sets from one run to the next.
    BlockDetector detector;
    const std::vector<std::int16_t> pcm = signal.pcm();
    std::vector<Detection> found;
    std::vector<FoundToneSet> pages;
    for (std::size_t start = 0, block = 0; start + CHUNK <= pcm.size(); start += CHUNK, ++block) {
      const auto tones = tables.current();
      const BlockOutcome outcome =
          detector.analyse(std::span(pcm).subspan(start, CHUNK), *tones, threshold, tone_offset);
      // take_armed refills pages with this block's armed matches and disables them, so a page that
      // keeps sounding is recorded only once.
      arming.take_armed(*tones, outcome.matched, pages);
      for (const FoundToneSet& set : pages) found.push_back({block, set.name, set.description});
    }
    return found;
  }

  bool armed(const std::string& name) const { return arming.armed(*tables.current(), name); }
  void disable(const std::string& name) { arming.disable(*tables.current(), name); }

  static std::vector<std::string> names(const std::vector<Detection>& found) {
    std::vector<std::string> listed;
    for (const Detection& detection : found) listed.push_back(detection.name);
    return listed;
  }

  // End time of a block in seconds; block 0 ends at CHUNK / RATE.
  static double block_end_seconds(std::size_t block) { return static_cast<double>(block + 1) * CHUNK / RATE; }

  ToneTables tables;
  ToneArming arming;
};

TEST_F(Detector, RecognisesReceivedPagesAndNothingElse) {
  struct Case {
    const char* what;
    Signal signal;
    std::vector<std::string> expected;
  };
  // The 1.5 % shift stays inside the tolerance and the 4 % shift does not. A 0.6 s silence breaks
  // Tone1, which has no gap. A 0.4 s A tone is too short for its 1.0 s slots. A long tone cut to
  // 1.4 s falls short of the 2 s it needs.
  const Case cases[] = {
      {"clean two-tone page", Signal().silence(1).tone(600, 1.0).tone(800, 3.2).silence(1), {"Tone1"}},
      {"page under heavy noise", Signal().silence(1).tone(600, 1.0, 6000).tone(800, 3.2, 6000).noise(3000), {"Tone1"}},
      {"tones 1.5 % high", Signal().silence(1).tone(609, 1.0).tone(812, 3.2).noise(300), {"Tone1"}},
      {"tones 4 % high", Signal().silence(1).tone(624, 1.0).tone(832, 3.2).noise(300), {}},
      {"gap filled with silence", Signal().silence(1).tone(1200, 1.0).silence(0.4).tone(1600, 3.2), {"Tone2"}},
      {"gap filled with carrier hum", Signal().silence(1).tone(1200, 1.0).tone(300, 0.4).tone(1600, 3.2).noise(200),
       {"Tone2"}},
      {"gap where none belongs", Signal().silence(1).tone(600, 1.0).silence(0.6).tone(800, 3.2), {}},
      {"A tone too short", Signal().silence(1).tone(600, 0.4).tone(800, 3.2).noise(200), {}},
      {"tones swapped", Signal().silence(1).tone(800, 1.0).tone(600, 3.2).noise(200), {}},
      {"fading in and out", Signal().silence(1).fade(600, 1.0, 300, 8000).fade(800, 3.2, 8000, 400).silence(1),
       {"Tone1"}},
      {"long tone", Signal().silence(0.5).tone(2000, 2.4).noise(500), {"Longtone1"}},
      {"long tone cut short", Signal().silence(0.5).tone(2000, 1.4).noise(500), {}},
      {"noise alone", Signal().silence(8).noise(4000), {}},
  };
  for (const Case& c : cases) {
    // Loading the tones again before each case arms Tone1 again, so a match in one case does not
    // silence the next.
    load(TONES);
    EXPECT_EQ(names(run(c.signal)), c.expected) << c.what;
  }
}

TEST_F(Detector, ReportsThePageOnceWhenItsLastSlotArrivesWithItsDescription) {
  // B sounds for 6 s, twice its 3 s, yet the arming lets the page through only once.
  const auto found = run(Signal().silence(1).tone(600, 1.0).tone(800, 6.0).noise(500));
  ASSERT_EQ(found.size(), 1U) << "a page that keeps sounding is reported once";
  EXPECT_EQ(found[0].description, "Engine 1");
  // 5 A slots and 15 B slots of 0.186 s: B has been heard for about 2.8 s.
  EXPECT_GT(block_end_seconds(found[0].block), 1 + 1.0 + 2.6);
  EXPECT_LT(block_end_seconds(found[0].block), 1 + 1.0 + 3.2);
  EXPECT_FALSE(armed("Tone1"));
  EXPECT_TRUE(armed("Tone2")) << "others stay armed";
}

TEST_F(Detector, BlocksAtOrBelowTheThresholdCountAsSilence) {
  // The tone's amplitude is 1000, so a threshold of 1000 treats every block as silence, while 999
  // lets the long tone through.
  const Signal quiet = Signal().silence(1).tone(2000, 2.4, 1000);
  EXPECT_TRUE(run(quiet, 1000).empty()) << "a level equal to the threshold is silence";
  EXPECT_EQ(names(run(quiet, 999)), std::vector<std::string>{"Longtone1"});
}

TEST_F(Detector, ToneOffsetScalesEveryEstimate) {
  // 2000 / 1.03 ≈ 1941.7 Hz is 2.9 % low, outside the default tolerance. An offset of 0.03
  // multiplies each estimate by 1.03, bringing it back to about 2000.
  const Signal low = Signal().silence(0.5).tone(2000 / 1.03, 2.4);
  EXPECT_TRUE(run(low, 1, 0).empty());
  EXPECT_EQ(names(run(low, 1, 0.03)), std::vector<std::string>{"Longtone1"});
}

TEST_F(Detector, EachToneSetMatchesWithinItsOwnTolerance) {
  // A 1000 Hz tone is estimated at 1000.3 Hz: 2.9 % below 1030 and 1.2 % below 1012.
  load("[DEFAULT]\nlongtonelength = 2\n"
       "[Longtone1]\ndescription = wide\nlongtone = 1030\ntone_tolerance = 0.03\n"
       "[Longtone2]\ndescription = default\nlongtone = 1030\n"
       "[Longtone3]\ndescription = narrow\nlongtone = 1012\ntone_tolerance = 0.01\n"
       "[Longtone4]\ndescription = default near\nlongtone = 1012\n");
  // Only the 3 % tolerance reaches 1030, and the default 2 % of the Matcher cases reaches 1012
  // while the 1 % tolerance does not, so only Longtone1 and Longtone4 are reported.
  EXPECT_EQ(names(run(Signal().silence(0.5).tone(1000, 2.6))), (std::vector<std::string>{"Longtone1", "Longtone4"}));
}

TEST_F(Detector, TwoPagesInTheSameBlockAreReportedInFileOrder) {
  // Longtone9 comes first in the file, so it is reported first although its name sorts after
  // Longtone3.
  load("[Longtone9]\ndescription = Z\nlongtone = 1000\nlongtonelength = 1\n"
       "[Longtone3]\ndescription = A\nlongtone = 1000\nlongtonelength = 1\n");
  const auto found = run(Signal().silence(0.5).tone(1000, 1.4));
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found[0].name, "Longtone9");
  EXPECT_EQ(found[1].name, "Longtone3");
  EXPECT_EQ(found[0].block, found[1].block);
}

class Rearm : public Detector {
 protected:
  test_support::TempDir dir;
  std::ostringstream console;
  // The logger prints to console, which the tests read back and clear between steps.
  Logger log{console, dir.path(), now_seconds()};
};

TEST_F(Rearm, PrintsTheDelayAsGivenAndArmsTheMasterAgain) {
  struct Case {
    RearmDelay delay;
    const char* printed;
  };
  // The delay is printed in the form it was given: integer 0 as 0 and double 0.0 as 0.0. A delay
  // of -1.0 still re-arms at once. The colon of Rescue: North is printed as an underscore.
  const Case cases[] = {{0LL, "0"}, {0.0, "0.0"}, {0.01, "0.01"}, {-1.0, "-1.0"}};
  for (const Case& c : cases) {
    disable("Tone2");
    console.str("");
    reset_tones(tables, arming, log, c.delay, "Tone2");
    EXPECT_EQ(console.str(), std::string("Adding Rescue_ North back to detection list after ") + c.printed +
                                 " second delay\n");
    EXPECT_TRUE(armed("Tone2")) << c.printed;
  }
}

TEST_F(Rearm, ADelayBeyondAnyRunNeverRearms) {
  // Delays of 1e19 s and more, including the largest long long, return without re-arming and print
  // nothing.
  for (const RearmDelay delay : {RearmDelay{1e19}, RearmDelay{1e300}, RearmDelay{9223372036854775807LL}}) {
    disable("Tone2");
    reset_tones(tables, arming, log, delay, "Tone2");
    EXPECT_FALSE(armed("Tone2"));
  }
  EXPECT_EQ(console.str(), "");
}

TEST_F(Rearm, AToneSetRemovedByAReloadIsLeftAlone) {
  disable("Tone1");
  disable("Tone2");
  // The new file drops Tone1 and changes Tone2, which arms Tone2 again, so Tone2 is disabled once
  // more before Tone1's re-arm is tried.
  load("[Tone2]\ndescription = Rescue\natone = 1200\nbtone = 1600\n");
  disable("Tone2");
  // Tone1 no longer exists, so the re-arm prints nothing and leaves Tone2 disabled.
  reset_tones(tables, arming, log, 0LL, "Tone1");
  EXPECT_EQ(console.str(), "");
  EXPECT_FALSE(armed("Tone2"));
}

using test_support::long_tone;
using test_support::two_tone;
using test_support::repeated;

void push_all(FrequencyHistory& history, const std::vector<double>& values) {
  for (double value : values) history.push(value);
}

// A reload that finds the file unchanged keeps the snapshot, so a tone set
// disabled by its page stays disabled until its own re-arm; a changed file
// arms every tone set at once, and a re-arm pending from before it still
// comes, with the description in force when its delay ends.
TEST_F(Rearm, AReloadKeepsADisabledToneSetUntilItsRearmUnlessTheFileChanged) {
  const Signal page = Signal().silence(1).tone(600, 1.0).tone(800, 3.2).silence(1);
  test_support::write_file(dir / "tones.cfg", TONES);
  // The reload reads the tones.cfg written into dir, installs it into tables and reports through
  // log.
  const ToneReload reload{tables, [] { return false; }, log, dir / "tones.cfg", 120, 0.01};

  ASSERT_EQ(names(run(page)), std::vector<std::string>{"Tone1"});
  reload_tones(reload);
  EXPECT_NE(console.str().find("tone config is unchanged"), std::string::npos) << console.str();
  EXPECT_FALSE(armed("Tone1"));
  // The file is unchanged, so the snapshot and its disabled Tone1 survive the reload, and the page
  // goes unheard until reset_tones.
  EXPECT_TRUE(run(page).empty()) << "still disabled after the reload";
  console.str("");
  reset_tones(tables, arming, log, 0LL, "Tone1");
  EXPECT_EQ(console.str(), "Adding Engine 1 back to detection list after 0 second delay\n");
  EXPECT_EQ(names(run(page)), std::vector<std::string>{"Tone1"});

  std::string changed = TONES;
  // Replaces the 8 characters of Engine 1 so that the file differs and the new description can
  // show up in the later message.
  changed.replace(changed.find("Engine 1"), 8, "Engine One");
  test_support::write_file(dir / "tones.cfg", changed);
  // The re-arm waits 0.5 s on its own thread while the reload runs. After the join, its message
  // carries Engine One, the description in force when its delay ended.
  std::thread rearm_timer([&] { reset_tones(tables, arming, log, 0.5, "Tone1"); });
  reload_tones(reload);
  EXPECT_TRUE(armed("Tone1")) << "a changed file arms every tone set";
  EXPECT_EQ(names(run(page)), std::vector<std::string>{"Tone1"}) << "and the page is heard again";
  rearm_timer.join();
  EXPECT_NE(console.str().find("Adding Engine One back to detection list after 0.5 second delay\n"),
            std::string::npos)
      << console.str();
  EXPECT_TRUE(armed("Tone1"));
}

// The detector is a pure object over the snapshot it is given: the same
// history, or the same audio, matched against two snapshots finds what each
// of them holds, with no tables shared between them.
TEST(PureDetector, TheSameHistoryMatchesWhatEachSnapshotHolds) {
  // In engines, Tone1 is at position 0. In sirens, Tone7 is at position 0 and Longtone1 at
  // position 1.
  const ToneSnapshot engines = build_tone_snapshot(SettingsFile::parse(
      "[Tone1]\ndescription = Engine 1\natone = 600\nbtone = 800\natonelength = 1.0\nbtonelength = 3.0\n"));
  const ToneSnapshot sirens = build_tone_snapshot(SettingsFile::parse(
      "[Tone7]\ndescription = Rescue\natone = 1200\nbtone = 1600\n"
      "[Longtone1]\ndescription = Siren\nlongtone = 800\nlongtonelength = 2\n"));
  FrequencyHistory history;
  // Five slots of 600 Hz then fifteen of 800 Hz form the newest 20 of the 40 slots, matching a 1 s
  // A tone and a 3 s B tone.
  for (int slot = 0; slot < 5; ++slot) history.push(600);
  for (int slot = 0; slot < 15; ++slot) history.push(800);
  std::vector<std::size_t> matched;
  match_templates(engines, history, matched);
  EXPECT_EQ(matched, std::vector<std::size_t>{0});
  // The second call replaces the contents of matched. Only position 1 is left, because the newest
  // 800 Hz slots also hold the 2 s siren while Tone7's 1200 and 1600 Hz are absent.
  match_templates(sirens, history, matched);
  EXPECT_EQ(matched, std::vector<std::size_t>{1}) << "the long tone of the other snapshot, at its own position";

  const std::vector<std::int16_t> pcm = Signal().silence(1).tone(600, 1.0).tone(800, 3.2).silence(1).pcm();
  BlockDetector on_engines;
  BlockDetector on_sirens;
  std::set<std::string> heard_engines;
  std::set<std::string> heard_sirens;
  // Each detector keeps its own history and is checked only against its own snapshot.
  for (std::size_t start = 0; start + CHUNK <= pcm.size(); start += CHUNK) {
    const auto block = std::span(pcm).subspan(start, CHUNK);
    for (const std::size_t p : on_engines.analyse(block, engines, 1, 0).matched) {
      heard_engines.insert(engines.tone_sets()[p].name);
    }
    for (const std::size_t p : on_sirens.analyse(block, sirens, 1, 0).matched) {
      heard_sirens.insert(sirens.tone_sets()[p].name);
    }
  }
  EXPECT_EQ(heard_engines, std::set<std::string>{"Tone1"});
  EXPECT_EQ(heard_sirens, std::set<std::string>{"Longtone1"});
}

// The match rule as the detection loop applies it: the templates of a
// snapshot, then the arming, which disables what it reports.
class Matcher : public ::testing::Test {
 protected:
  // Each load creates a new ToneArming, so every tone set starts armed, and fills Descriptions in
  // the same order as tone_sets. history is not reset here.
  void load(std::vector<ToneSet> sets) {
    ToneSetLoad load;
    for (const ToneSet& set : sets) load.Descriptions.push_back(set.Description);
    load.tone_sets = std::move(sets);
    tones = ToneSnapshot(std::move(load));
    arming = std::make_unique<ToneArming>();
  }

  // positions and found are refilled on every call; the names returned are the armed tone sets
  // that matched, which the arming then disables.
  std::vector<std::string> matched(const FrequencyHistory& heard) {
    match_templates(tones, heard, positions);
    arming->take_armed(tones, positions, found);
    std::vector<std::string> names;
    for (const FoundToneSet& set : found) names.push_back(set.name);
    return names;
  }

  ToneSnapshot tones;
  std::unique_ptr<ToneArming> arming;
  // Shared by the cases of one test; because only the newest slots are compared, each case's
  // pushes crowd out the values of the previous case.
  FrequencyHistory history;
  std::vector<std::size_t> positions;
  std::vector<FoundToneSet> found;
};

TEST_F(Matcher, ToneSlotAcceptsOnlyValuesStrictlyInsideTheTolerance) {
  struct Case {
    double heard;
    bool matches;
  };
  // Only values strictly within 20 Hz (2 %) of 1000 match: 980.1 and 1019.9 match, while 980 and
  // 1020 at exactly 2 % do not. SILENCE and 0 never match a tone.
  const Case cases[] = {{1000, true}, {980.1, true}, {1019.9, true}, {980, false}, {1020, false},
                        {SILENCE, false}, {0, false}, {2000, false}};
  for (const Case& c : cases) {
    load({long_tone("Longtone1", 1000, 1.0)});
    // Four 1000 Hz slots, then the tested value in the newest slot.
    push_all(history, repeated({{1000, 4}, {c.heard, 1}}));
    EXPECT_EQ(matched(history).size(), c.matches ? 1U : 0U) << c.heard << " Hz";
  }
}

TEST_F(Matcher, GapSlotsAcceptSilenceOrAnyToneButNotTheStartValueOrLowEstimates) {
  struct Case {
    double in_gap;
    bool matches;
  };
  // A gap slot accepts SILENCE or any tone, such as 700 or 2900 Hz. An estimate of 100.001 Hz or
  // less fails, and so does the 0 left from start-up.
  const Case cases[] = {{SILENCE, true}, {700, true}, {2900, true}, {100.002, true}, {100.001, false}, {0, false}};
  for (const Case& c : cases) {
    load({two_tone("Tone1", 600, 800, 1.0, 3.0, 0.4)});
    // Five A slots, two slots for the 0.4 s gap, and fifteen B slots.
    push_all(history, repeated({{600, 5}, {c.in_gap, 2}, {800, 15}}));
    EXPECT_EQ(matched(history).size(), c.matches ? 1U : 0U) << c.in_gap;
  }
}

TEST_F(Matcher, ComparesOnlyTheNewestSlotsAndNeedsTheWholeTemplate) {
  load({two_tone("Tone1", 600, 800)});
  // Fourteen B slots are one short of the fifteen that the 3 s B tone needs.
  push_all(history, repeated({{600, 5}, {800, 14}}));
  EXPECT_TRUE(matched(history).empty()) << "one B slot short";
  history.push(800);
  EXPECT_EQ(matched(history), std::vector<std::string>{"Tone1"});

  // Right after start-up the 0 slots cannot stand in for tones.
  load({long_tone("Longtone1", 1000, 8)});
  FrequencyHistory fresh;
  // The 8 s long tone spans all 40 slots. After 39 pushes, one start-up 0 remains in the oldest
  // slot and does not count as a tone, so the 40th push is needed before it matches.
  push_all(fresh, repeated({{1000, 39}}));
  EXPECT_TRUE(matched(fresh).empty());
  fresh.push(1000);
  EXPECT_EQ(matched(fresh).size(), 1U);
}

TEST_F(Matcher, AMatchDisablesTheToneSetUntilItIsRearmed) {
  load({long_tone("Longtone1", 1000, 1.0), long_tone("Longtone2", 1000, 0.6)});
  // Both the 1.0 s and the 0.6 s long tone fit in five 1000 Hz slots, so they match in the same
  // block.
  push_all(history, repeated({{1000, 5}}));
  EXPECT_EQ(matched(history), (std::vector<std::string>{"Longtone1", "Longtone2"}))
      << "both match in the same block, in file order";
  EXPECT_FALSE(arming->armed(tones, "Longtone1"));

  // The tone keeps sounding, but both sets stay disabled, so nothing is reported again.
  for (int block = 0; block < 10; ++block) {
    history.push(1000);
    EXPECT_TRUE(matched(history).empty()) << "page still sounding, block " << block;
  }
  // The history is still all 1000 Hz, so Longtone2 matches again on the very next push.
  arming->rearm(tones, "Longtone2");
  history.push(1000);
  EXPECT_EQ(matched(history), std::vector<std::string>{"Longtone2"});
  EXPECT_FALSE(arming->armed(tones, "Longtone1")) << "re-arming one leaves the other disabled";
}

TEST_F(Matcher, ADisabledToneSetIsSkippedAndTheOthersStillMatch) {
  // Tone2's A and B are both 1000 Hz, over 0.4 s and 0.6 s, so the same five slots match it while
  // Longtone1 is skipped.
  load({long_tone("Longtone1", 1000, 1.0), two_tone("Tone2", 1000, 1000, 0.4, 0.6)});
  arming->disable(tones, "Longtone1");
  push_all(history, repeated({{1000, 5}}));
  EXPECT_EQ(matched(history), std::vector<std::string>{"Tone2"});
}

TEST_F(Matcher, AZeroHertzToneNeverMatches) {
  load({two_tone("Tone1", 0, 800, 0.2, 0.2)});
  // An A tone of 0 Hz matches neither a heard tone, nor SILENCE, nor a heard 0.
  for (double heard : {700.0, SILENCE, 0.0}) {
    push_all(history, {heard, 800});
    EXPECT_TRUE(matched(history).empty()) << heard;
  }
}

TEST(FrequencyHistory, KeepsTheNewestFortyOldestFirst) {
  FrequencyHistory history;
  // A new history holds 40 zero slots. After 45 pushes it keeps the values 6 to 45, oldest first.
  EXPECT_EQ(std::vector<double>(history.slots().begin(), history.slots().end()), std::vector<double>(40, 0.0));
  for (int i = 1; i <= 45; ++i) history.push(i);
  std::vector<double> expected;
  for (int i = 6; i <= 45; ++i) expected.push_back(i);
  EXPECT_EQ(std::vector<double>(history.slots().begin(), history.slots().end()), expected);
}

}  // namespace
}  // namespace korvane
