#include "detect/unheard_tones.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tones/tone_set.hpp"
#include "tone_set_makers.hpp"

namespace korvane {
namespace {

using test_support::long_tone;
using test_support::two_tone;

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

}  // namespace
}  // namespace korvane
