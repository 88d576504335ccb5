/*
 * Tests `slots`, which turns seconds into history slots of one fifth of a second, and
 * `tone_template`, which lays a set out as its A slots, gap slots marked GAP_SLOT and B slots, or
 * a single run for a long tone. A template longer than the 40-slot history is refused with a
 * Failure naming the set, both alone and when a ToneSnapshot is built from a load.
 */
#include "tones/tone_template.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "tones/tone_set.hpp"
#include "tones/tone_snapshot.hpp"
#include "tone_set_makers.hpp"

namespace korvane {
namespace {

using test_support::long_tone;
using test_support::two_tone;
using test_support::repeated;

TEST(Slots, RoundsTheQuotientHalfToEven) {
  // The quotient is rounded half to even: 0.5 s gives 2.5 and so 2, 1.5 s gives 7.5 and so 8, 1.3
  // s gives 6. 0.3 s gives 1 because its quotient in doubles falls just below 1.5. Negative and
  // zero give 0.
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
  // A gap of 0.4 s adds 2 GAP_SLOT entries, while 0.1 s rounds to none. In the last case 20 + 1 +
  // 19 makes exactly 40 slots and is still accepted.
  const Case cases[] = {
      {"no gap", two_tone("Tone1", 600, 800), repeated({{600, 5}, {800, 15}})},
      {"gap 0.4", two_tone("Tone1", 600, 800, 1.0, 3.0, 0.4), repeated({{600, 5}, {GAP_SLOT, 2}, {800, 15}})},
      {"gap 0.1 rounds to none", two_tone("Tone1", 600, 800, 1.0, 3.0, 0.1), repeated({{600, 5}, {800, 15}})},
      {"negative gap", two_tone("Tone1", 600, 800, 1.0, 3.0, -2), repeated({{600, 5}, {800, 15}})},
      {"long tone fills the history", long_tone("Longtone1", 1500, 8), repeated({{1500, 40}})},
      {"40 slots in all", two_tone("Tone1", 600, 800, 4, 3.8, 0.2), repeated({{600, 20}, {GAP_SLOT, 1}, {800, 19}})},
  };
  for (const Case& c : cases) EXPECT_EQ(tone_template(c.set), c.expected) << c.what;
}

TEST(ToneTemplate, RefusesATemplateLongerThanTheHistoryNamingTheToneSet) {
  // 20 + 1 + 20 = 41 slots, and a 1e300 s gap far exceeds the history; both messages must name
  // Tone9.
  for (const ToneSet& set : {two_tone("Tone9", 600, 800, 4, 4, 0.2), two_tone("Tone9", 600, 800, 1, 1, 1e300)}) {
    try {
      tone_template(set);
      ADD_FAILURE() << "built a template of " << set.gaplength << " s gap";
    } catch (const Failure& failure) {
      EXPECT_NE(std::string(failure.what()).find("Tone9"), std::string::npos) << failure.what();
    }
  }
  const ToneSetLoad load{{two_tone("Tone1", 600, 800), two_tone("Tone9", 600, 800, 4, 4, 0.2)}, {"a", "b"}};
  // One bad set makes the whole snapshot fail to build.
  EXPECT_THROW(ToneSnapshot{load}, Failure);
}

}  // namespace
}  // namespace korvane
