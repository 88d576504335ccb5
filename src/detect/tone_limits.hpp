// What the detector can hear and match, as one value for everyone who judges
// a tone set or a heard tone against it: the loader's warnings, the tone
// editor (through the GUI bridge) and `korvane tones`. The band is the range
// of frequencies the estimator reports for the detection loop's blocks, the
// lengths those a template may have. All of it follows from the estimator's,
// the history's and the templates' constants; nobody else writes these
// numbers down.
#pragma once

#include <cstddef>

#include "detect/estimator.hpp"
#include "detect/frequency_history.hpp"
#include "tones/tone_template.hpp"

namespace korvane {

// The frequency the estimator reports for spectrum bin `bin` of a CHUNK
// block, in the order of the estimate's own arithmetic (so equal to it).
constexpr double reported_hz(int bin, double tone_offset) {
  constexpr double BINS = CHUNK / 2 + 1;
  return RATE / 2.0 * bin / BINS * (1 + tone_offset);
}

struct ToneLimits {
  double lowest_hz;   // the lowest frequency the estimator reports
  double highest_hz;  // the highest
  double step_hz;     // between two neighbouring reports
  // The tones whose own spectrum bin the estimator searches: a tone beyond
  // them is reported only through what leaks into the band. Not scaled by
  // the offset, which applies to reports only; and a bin is RATE / CHUNK Hz
  // wide, a little more than the report step.
  double lowest_heard_hz;
  double highest_heard_hz;
  double slot_seconds;
  std::size_t shortest_slots;  // of a template
  std::size_t longest_slots;   // of a template: the length of the history

  constexpr double longest_seconds() const { return static_cast<double>(longest_slots) * slot_seconds; }
};

// The limits at a `tone_offset` (the setting scales every report).
constexpr ToneLimits tone_limits(double tone_offset) {
  return {
      .lowest_hz = reported_hz(LOWEST_BIN, tone_offset),
      .highest_hz = reported_hz(FIRST_EXCLUDED_BIN - 1, tone_offset),
      .step_hz = reported_hz(1, tone_offset),
      .lowest_heard_hz = (LOWEST_BIN - 0.5) * RATE / CHUNK,
      .highest_heard_hz = (FIRST_EXCLUDED_BIN - 0.5) * RATE / CHUNK,
      .slot_seconds = SLOT_SECONDS,
      .shortest_slots = SHORTEST_TEMPLATE_SLOTS,
      .longest_slots = HISTORY_SLOTS,
  };
}

}  // namespace korvane
