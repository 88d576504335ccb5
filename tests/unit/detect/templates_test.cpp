/*
 * Checks how tone sets become slot templates and how those templates are matched against a
 * frequency history. The helpers build two-tone and long-tone sets, expand (value, count) runs
 * into slot vectors, push values into a FrequencyHistory, and turn the positions that match
 * reports into names through IndexDict. The Matcher fixture keeps one ToneTemplates and one
 * history across all cases of a test, so each case pushes enough values that the newest slots are
 * its own. Disabling and rearming act on the active table, while the master table keeps the slots
 * as built.
 */
#include "detect/templates.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "detect/frequency_history.hpp"
#include "tones/tone_set.hpp"

namespace korvane {
namespace {

// The defaults give 1 s of A and 3 s of B with no gap, which at five slots a second lays out as 5
// A slots followed by 15 B slots.
ToneSet two_tone(std::string name, double a, double b, double a_seconds = 1.0, double b_seconds = 3.0,
                 double gap_seconds = 0) {
  ToneSet set;
  set.name = std::move(name);
  set.Description = set.name + " page";
  set.Atone = a;
  set.Btone = b;
  set.Atonelength = a_seconds;
  set.Btonelength = b_seconds;
  set.gaplength = gap_seconds;
  return set;
}

ToneSet long_tone(std::string name, double hz, double seconds) {
  ToneSet set;
  set.name = std::move(name);
  set.is_long = true;
  set.Longtone = hz;
  set.Longtonelength = seconds;
  return set;
}

// Runs are expanded in order: {{600, 2}, {800, 1}} gives 600, 600, 800.
std::vector<double> repeated(std::initializer_list<std::pair<double, std::size_t>> runs) {
  std::vector<double> values;
  for (const auto& [value, count] : runs) values.insert(values.end(), count, value);
  return values;
}

void push_all(FrequencyHistory& history, const std::vector<double>& values) {
  for (double value : values) history.push(value);
}

// Each position match calls back with is mapped through IndexDict, so the result shows both which
// sets matched and in what order.
std::vector<std::string> matched(ToneTemplates& templates, const FrequencyHistory& history) {
  std::vector<std::size_t> positions;
  templates.match(history, [&](std::size_t position) { positions.push_back(position); });
  std::vector<std::string> names;
  const auto index = templates.IndexDict();
  for (std::size_t position : positions) names.push_back(index[position].first);
  return names;
}

// The table implies one slot per 0.2 s: 1.0 s gives 5 and 8.0 s gives 40. Exact ties go to the
// even count, so 0.1 s (0.5) gives 0, 0.5 s (2.5) gives 2 and 1.5 s (7.5) gives 8. Zero and
// negative lengths give 0.
TEST(Slots, RoundsTheQuotientHalfToEven) {
  const std::pair<double, std::size_t> cases[] = {
      {0.2, 1}, {0.3, 1}, {0.5, 2}, {0.6, 3}, {0.7, 3}, {0.9, 4}, {1.0, 5},
      {1.1, 6}, {1.3, 6}, {1.5, 8}, {0.1, 0}, {8.0, 40}, {-0.4, 0}, {0, 0},
  };
  for (const auto& [seconds, expected] : cases) EXPECT_EQ(slots(seconds), expected) << seconds << " s";
}

TEST(ToneTemplate, LaysOutToneGapAndToneSlots) {
  struct Case {
    const char* what;
    ToneSet set;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"no gap", two_tone("Tone1", 600, 800), repeated({{600, 5}, {800, 15}})},
      {"gap 0.4", two_tone("Tone1", 600, 800, 1.0, 3.0, 0.4), repeated({{600, 5}, {GAP_SLOT, 2}, {800, 15}})},
      {"gap 0.1 rounds to none", two_tone("Tone1", 600, 800, 1.0, 3.0, 0.1), repeated({{600, 5}, {800, 15}})},
      {"negative gap", two_tone("Tone1", 600, 800, 1.0, 3.0, -2), repeated({{600, 5}, {800, 15}})},
      {"long tone fills the history", long_tone("Longtone1", 1500, 8), repeated({{1500, 40}})},
      {"40 slots in all", two_tone("Tone1", 600, 800, 4, 3.8, 0.2), repeated({{600, 20}, {GAP_SLOT, 1}, {800, 19}})},
  };
  // The last case adds 20 + 1 + 19 slots to exactly 40, the size of the history.
  for (const Case& c : cases) EXPECT_EQ(tone_template(c.set), c.expected) << c.what;
}

// A tone set is never heard when one of its tones accepts none of the
// frequencies the estimator reports: 247.4 to 3001.0 Hz, 5.38 Hz apart.
TEST(ToneTemplate, ATonesetThatCanNeverBeMatchedSaysWhy) {
  const auto with_tolerance = [](ToneSet set, double tolerance) {
    set.tone_tolerance = tolerance;
    return set;
  };
  const std::string band = " is outside the band Korvane hears, 247.4 Hz to 3001.0 Hz";
  struct Case {
    ToneSet set;
    double tone_offset;
    std::string reason;  // empty: heard
  };
  const std::vector<Case> cases = {
      {two_tone("Tone1", 853.2, 1472.9), 0, ""},
      {two_tone("Tone2", 4000, 1472.9), 0, "tone A 4000.0 Hz" + band},
      {two_tone("Tone3", 853.2, 200), 0, "tone B 200.0 Hz" + band},
      {long_tone("Longtone1", 3100, 6), 0, "the long tone 3100.0 Hz" + band},
      // Outside the band, but the top bin lies within its tolerance.
      {two_tone("Tone4", 853.2, 3060), 0, ""},
      // Between two bins (247.4 and 252.8 Hz), each more than 1 % away.
      {with_tolerance(two_tone("Tone5", 250, 853.2), 0.01), 0,
       "tone A 250.0 Hz falls between the frequencies Korvane measures at a tone_tolerance of 0.01"},
      {two_tone("Tone6", 250, 853.2), 0, ""},
      // The tone offset scales what the estimator reports.
      {long_tone("Longtone2", 3100, 6), 0.04, ""},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(never_heard_reason(test.set, test.tone_offset).value_or(""), test.reason) << test.set.name;
  }
}

TEST(ToneTemplate, RefusesATemplateLongerThanTheHistoryNamingTheToneSet) {
  // 4 + 0.2 + 4 s makes 20 + 1 + 20 = 41 slots, one more than the history holds. A 1e300 s gap
  // asks for a slot count far beyond any size. Both must fail with a message that names the set.
  for (const ToneSet& set : {two_tone("Tone9", 600, 800, 4, 4, 0.2), two_tone("Tone9", 600, 800, 1, 1, 1e300)}) {
    try {
      tone_template(set);
      ADD_FAILURE() << "built a template of " << set.gaplength << " s gap";
    } catch (const Failure& failure) {
      EXPECT_NE(std::string(failure.what()).find("Tone9"), std::string::npos) << failure.what();
    }
  }
  const ToneSet sets[] = {two_tone("Tone1", 600, 800), two_tone("Tone9", 600, 800, 4, 4, 0.2)};
  // Building a table fails as a whole when any one of its sets cannot be laid out.
  EXPECT_THROW(TemplateTable{sets}, Failure);
}

class Matcher : public ::testing::Test {
 protected:
  // The sets are stored in the fixture, and then the whole table is replaced, so each load starts
  // from these sets alone.
  void load(std::vector<ToneSet> sets) {
    tone_sets = std::move(sets);
    templates.replace(TemplateTable(tone_sets));
  }
  std::vector<ToneSet> tone_sets;
  ToneTemplates templates;
  FrequencyHistory history;
};

// A 1 s long tone is 5 slots: four 1000 Hz values plus the heard one fill them. The cases bound
// the tolerance: 980.1 and 1019.9 pass, while 980 and 1020, exactly 2 % away, fail.
TEST_F(Matcher, ToneSlotAcceptsOnlyValuesStrictlyInsideTheTolerance) {
  struct Case {
    double heard;
    bool matches;
  };
  const Case cases[] = {{1000, true}, {980.1, true}, {1019.9, true}, {980, false}, {1020, false},
                        {SILENCE, false}, {0, false}, {2000, false}};
  for (const Case& c : cases) {
    load({long_tone("Longtone1", 1000, 1.0)});
    // The history carries over from earlier cases; only the five newest values take part in the
    // match.
    push_all(history, repeated({{1000, 4}, {c.heard, 1}}));
    EXPECT_EQ(matched(templates, history).size(), c.matches ? 1U : 0U) << c.heard << " Hz";
  }
}

TEST_F(Matcher, GapSlotsAcceptSilenceOrAnyToneButNotTheStartValueOrLowEstimates) {
  struct Case {
    double in_gap;
    bool matches;
  };
  // A gap slot takes silence or any tone, but not the 0 a fresh history starts with, and not an
  // estimate at or below 100.001 Hz.
  const Case cases[] = {{SILENCE, true}, {700, true}, {2900, true}, {100.002, true}, {100.001, false}, {0, false}};
  for (const Case& c : cases) {
    load({two_tone("Tone1", 600, 800, 1.0, 3.0, 0.4)});
    push_all(history, repeated({{600, 5}, {c.in_gap, 2}, {800, 15}}));
    EXPECT_EQ(matched(templates, history).size(), c.matches ? 1U : 0U) << c.in_gap;
  }
}

TEST_F(Matcher, ComparesOnlyTheNewestSlotsAndNeedsTheWholeTemplate) {
  load({two_tone("Tone1", 600, 800)});
  // After only 19 pushes, the 20 newest slots still begin with a start-up 0, so the A part fails
  // as well as the B part.
  push_all(history, repeated({{600, 5}, {800, 14}}));
  EXPECT_TRUE(matched(templates, history).empty()) << "one B slot short";
  history.push(800);
  EXPECT_EQ(matched(templates, history), std::vector<std::string>{"Tone1"});

  // Right after start-up the 0 slots cannot stand in for tones.
  load({long_tone("Longtone1", 1000, 8)});
  FrequencyHistory fresh;
  // A fresh history holds 40 zeros. Pushing 39 values leaves one zero in the oldest slot, which
  // the 40-slot template still covers.
  push_all(fresh, repeated({{1000, 39}}));
  EXPECT_TRUE(matched(templates, fresh).empty());
  fresh.push(1000);
  EXPECT_EQ(matched(templates, fresh).size(), 1U);
}

TEST_F(Matcher, AMatchDisablesTheToneSetUntilItIsRearmed) {
  // Longtone2 at 0.6 s takes 3 slots, so the 5 pushed values satisfy both sets.
  load({long_tone("Longtone1", 1000, 1.0), long_tone("Longtone2", 1000, 0.6)});
  push_all(history, repeated({{1000, 5}}));
  EXPECT_EQ(matched(templates, history), (std::vector<std::string>{"Longtone1", "Longtone2"}))
      << "both match in the same block, in file order";
  // After a match, the active table overwrites the set's slots with DISABLED_SLOT, and it stays
  // silent while the tone keeps sounding.
  EXPECT_EQ(templates.ToneDictActive()[0].slots, repeated({{DISABLED_SLOT, 5}}));

  for (int block = 0; block < 10; ++block) {
    history.push(1000);
    EXPECT_TRUE(matched(templates, history).empty()) << "page still sounding, block " << block;
  }
  // rearm restores one set from the master by name and reports whether the name exists. Longtone1
  // stays disabled, so only Longtone2 matches on the next push.
  EXPECT_TRUE(templates.rearm("Longtone2"));
  history.push(1000);
  EXPECT_EQ(matched(templates, history), std::vector<std::string>{"Longtone2"});
  EXPECT_EQ(templates.ToneDictMaster()[0].slots, repeated({{1000, 5}})) << "master untouched";
  EXPECT_FALSE(templates.rearm("Tone404"));
  EXPECT_FALSE(templates.disable("Tone404"));
}

TEST_F(Matcher, ADisabledToneSetIsSkippedAndTheOthersStillMatch) {
  // Tone2 needs 2 + 3 slots of 1000 Hz, the same five newest values Longtone1 would have taken.
  load({long_tone("Longtone1", 1000, 1.0), two_tone("Tone2", 1000, 1000, 0.4, 0.6)});
  EXPECT_TRUE(templates.disable("Longtone1"));
  push_all(history, repeated({{1000, 5}}));
  EXPECT_EQ(matched(templates, history), std::vector<std::string>{"Tone2"});
}

TEST_F(Matcher, AZeroHertzToneNeverMatches) {
  load({two_tone("Tone1", 0, 800, 0.2, 0.2)});
  // Each pass pushes a pair, so the two newest slots are the heard value and 800. No heard value,
  // 0 included, satisfies an A slot of 0 Hz.
  for (double heard : {700.0, SILENCE, 0.0}) {
    push_all(history, {heard, 800});
    EXPECT_TRUE(matched(templates, history).empty()) << heard;
  }
}

TEST(FrequencyHistory, KeepsTheNewestFortyOldestFirst) {
  FrequencyHistory history;
  EXPECT_EQ(std::vector<double>(history.slots().begin(), history.slots().end()), std::vector<double>(40, 0.0));
  // Pushing 45 values into 40 slots drops the values 1 to 5.
  for (int i = 1; i <= 45; ++i) history.push(i);
  std::vector<double> expected;
  for (int i = 6; i <= 45; ++i) expected.push_back(i);
  EXPECT_EQ(std::vector<double>(history.slots().begin(), history.slots().end()), expected);
}

}  // namespace
}  // namespace korvane
