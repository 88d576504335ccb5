#include "detect/matching.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/settings_file.hpp"
#include "detect/block_detector.hpp"
#include "signals.hpp"
#include "tones/tone_tables.hpp"

namespace korvane {
namespace {

using test_support::Signal;

const std::string TONES =
    "[Tone1]\ndescription = Engine 1\natone = 600\nbtone = 800\natonelength = 1.0\nbtonelength = 3.0\n"
    "[Tone2]\ndescription = Rescue: North\natone = 1200\nbtone = 1600\natonelength = 1.0\n"
    "btonelength = 3.0\ngaplength = 0.4\n"
    "[Longtone1]\ndescription = Siren\nlongtone = 2000\nlongtonelength = 2\n";

struct Detection {
  std::size_t block;
  std::string name;
  std::string description;
};

class Detector : public ::testing::Test {
 protected:
  void SetUp() override { load(TONES); }

  void load(const std::string& text) {
    const SettingsFile config = SettingsFile::parse(text);
    install_tone_tables(tables, templates, build_tone_tables(config), config);
  }

  // Every match, block by block, as the detection loop would see it from
  // start-up on.
  std::vector<Detection> run(const Signal& signal, double threshold = 1, double tone_offset = 0) {
    BlockDetector detector{tables, templates};
    const std::vector<std::int16_t> pcm = signal.pcm();
    std::vector<Detection> found;
    for (std::size_t start = 0, block = 0; start + CHUNK <= pcm.size(); start += CHUNK, ++block) {
      const BlockOutcome outcome =
          detector.analyse(std::span(pcm).subspan(start, CHUNK), threshold, tone_offset);
      for (const FoundToneSet& set : outcome.found) found.push_back({block, set.name, set.description});
    }
    return found;
  }

  static std::vector<std::string> names(const std::vector<Detection>& found) {
    std::vector<std::string> listed;
    for (const Detection& detection : found) listed.push_back(detection.name);
    return listed;
  }

  static double block_end_seconds(std::size_t block) { return static_cast<double>(block + 1) * CHUNK / RATE; }

  ToneTables tables;
  ToneTemplates templates;
};

TEST_F(Detector, RecognisesReceivedPagesAndNothingElse) {
  struct Case {
    const char* what;
    Signal signal;
    std::vector<std::string> expected;
  };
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
    load(TONES);
    EXPECT_EQ(names(run(c.signal)), c.expected) << c.what;
  }
}

TEST_F(Detector, ReportsThePageOnceWhenItsLastSlotArrivesWithItsDescription) {
  const auto found = run(Signal().silence(1).tone(600, 1.0).tone(800, 6.0).noise(500));
  ASSERT_EQ(found.size(), 1U) << "a page that keeps sounding is reported once";
  EXPECT_EQ(found[0].description, "Engine 1");
  // 5 A slots and 15 B slots of 0.186 s: B has been heard for about 2.8 s.
  EXPECT_GT(block_end_seconds(found[0].block), 1 + 1.0 + 2.6);
  EXPECT_LT(block_end_seconds(found[0].block), 1 + 1.0 + 3.2);
  EXPECT_EQ(templates.ToneDictActive()[0].slots, std::vector<double>(20, DISABLED_SLOT));
  EXPECT_EQ(templates.ToneDictActive()[1].slots, templates.ToneDictMaster()[1].slots) << "others stay armed";
}

TEST_F(Detector, BlocksAtOrBelowTheThresholdCountAsSilence) {
  const Signal quiet = Signal().silence(1).tone(2000, 2.4, 1000);
  EXPECT_TRUE(run(quiet, 1000).empty()) << "a level equal to the threshold is silence";
  EXPECT_EQ(names(run(quiet, 999)), std::vector<std::string>{"Longtone1"});
}

TEST_F(Detector, ToneOffsetScalesEveryEstimate) {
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
  EXPECT_EQ(names(run(Signal().silence(0.5).tone(1000, 2.6))), (std::vector<std::string>{"Longtone1", "Longtone4"}));
}

TEST_F(Detector, TwoPagesInTheSameBlockAreReportedInFileOrder) {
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
  Logger log{console, dir.path(), now_seconds()};
};

TEST_F(Rearm, PrintsTheDelayAsGivenAndArmsTheMasterAgain) {
  struct Case {
    RearmDelay delay;
    const char* printed;
  };
  const Case cases[] = {{0LL, "0"}, {0.0, "0.0"}, {0.01, "0.01"}, {-1.0, "-1.0"}};
  for (const Case& c : cases) {
    templates.disable("Tone2");
    console.str("");
    reset_tones(tables, templates, log, c.delay, "Tone2");
    EXPECT_EQ(console.str(), std::string("Adding Rescue_ North back to detection list after ") + c.printed +
                                 " second delay\n");
    EXPECT_EQ(templates.ToneDictActive()[1].slots, templates.ToneDictMaster()[1].slots) << c.printed;
  }
}

TEST_F(Rearm, ADelayBeyondAnyRunNeverRearms) {
  for (const RearmDelay delay : {RearmDelay{1e19}, RearmDelay{1e300}, RearmDelay{9223372036854775807LL}}) {
    templates.disable("Tone2");
    reset_tones(tables, templates, log, delay, "Tone2");
    const std::size_t length = templates.ToneDictMaster()[1].slots.size();
    EXPECT_EQ(templates.ToneDictActive()[1].slots, std::vector<double>(length, DISABLED_SLOT));
  }
  EXPECT_EQ(console.str(), "");
}

TEST_F(Rearm, AToneSetRemovedByAReloadIsLeftAlone) {
  templates.disable("Tone1");
  templates.disable("Tone2");
  load("[Tone2]\ndescription = Rescue\natone = 1200\nbtone = 1600\n");
  templates.disable("Tone2");
  reset_tones(tables, templates, log, 0LL, "Tone1");
  EXPECT_EQ(console.str(), "");
  EXPECT_EQ(templates.ToneDictActive()[0].slots, std::vector<double>(6, DISABLED_SLOT));
}

}  // namespace
}  // namespace korvane
