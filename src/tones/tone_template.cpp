#include "tones/tone_template.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors.hpp"
#include "tones/tone_set.hpp"

namespace korvane {

namespace {

// Far beyond any template that can be built; keeps absurd durations (a gap of
// 1e300 s) from overflowing the conversion and the sum of three parts.
constexpr double SLOT_CEILING = 1e9;

std::size_t template_length(const ToneSet& set) {
  if (set.is_long) return slots(set.Longtonelength);
  return slots(set.Atonelength) + slots(set.gaplength) + slots(set.Btonelength);
}

}  // namespace

std::size_t slots(double seconds) {
  const double quotient = seconds / SLOT_SECONDS;
  if (!(quotient > 0)) return 0;
  // nearbyint in the default rounding mode rounds halves to even.
  return static_cast<std::size_t>(std::nearbyint(std::min(quotient, SLOT_CEILING)));
}

std::vector<double> tone_template(const ToneSet& set) {
  const std::size_t length = template_length(set);
  if (length < SHORTEST_TEMPLATE_SLOTS || length > LONGEST_TEMPLATE_SLOTS) {
    throw Failure("tone set " + set.name + " (" + set.Description + ") needs " + std::to_string(length) +
                  " slots of 0.2 s; a template must have " + std::to_string(SHORTEST_TEMPLATE_SLOTS) + " to " +
                  std::to_string(LONGEST_TEMPLATE_SLOTS) + ", the length of the frequency history");
  }
  std::vector<double> expected;
  expected.reserve(length);
  if (set.is_long) {
    expected.insert(expected.end(), slots(set.Longtonelength), set.Longtone);
    return expected;
  }
  expected.insert(expected.end(), slots(set.Atonelength), set.Atone);
  expected.insert(expected.end(), slots(set.gaplength), GAP_SLOT);
  expected.insert(expected.end(), slots(set.Btonelength), set.Btone);
  return expected;
}

}  // namespace korvane
