// Tone sets and frequency runs for the tests of templates, matching and the
// never-heard check: a two-tone or long-tone set with only what they read.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tones/tone_set.hpp"

namespace korvane::test_support {

inline ToneSet two_tone(std::string name, double a, double b, double a_seconds = 1.0, double b_seconds = 3.0,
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

inline ToneSet long_tone(std::string name, double hz, double seconds) {
  ToneSet set;
  set.name = std::move(name);
  set.is_long = true;
  set.Longtone = hz;
  set.Longtonelength = seconds;
  return set;
}

// Each value repeated its count of times, in order: a frequency history.
inline std::vector<double> repeated(std::initializer_list<std::pair<double, std::size_t>> runs) {
  std::vector<double> values;
  for (const auto& [value, count] : runs) values.insert(values.end(), count, value);
  return values;
}

}  // namespace korvane::test_support
