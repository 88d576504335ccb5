/*
 * Warns the operator about tone sets the matcher can never match at a given tone offset.
 * never_heard_reason tests each of a set's tones against every frequency the estimator reports,
 * using the set's tolerance, and the first tone that matches no report becomes the reason text.
 * warn_never_heard_tone_sets runs that check for each set of a snapshot and writes each reason
 * both as an operator warning and as a status line.
 */
#include "detect/unheard_tones.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/number_format.hpp"
#include "core/operator_screen.hpp"
#include "detect/matching.hpp"
#include "detect/tone_limits.hpp"
#include "tones/tone_snapshot.hpp"

namespace korvane {

namespace {

// Covers bins LOWEST_BIN through FIRST_EXCLUDED_BIN - 1, the same band whose ends tone_limits
// reports, and stops at the first bin that matches.
bool ever_matched(double expected, double tolerance, double tone_offset) {
  for (int bin = LOWEST_BIN; bin < FIRST_EXCLUDED_BIN; ++bin) {
    if (slot_matches(reported_hz(bin, tone_offset), expected, tolerance)) return true;
  }
  return false;
}

std::string hz_text(double hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f Hz", hz);
  return text;
}

}  // namespace

std::optional<std::string> never_heard_reason(const ToneSet& set, double tone_offset) {
  const std::vector<std::pair<const char*, double>> tones =
      set.is_long ? std::vector<std::pair<const char*, double>>{{"the long tone", set.Longtone}}
                  : std::vector<std::pair<const char*, double>>{{"tone A", set.Atone}, {"tone B", set.Btone}};
  const ToneLimits limits = tone_limits(tone_offset);
  const double lowest = limits.lowest_hz;
  const double highest = limits.highest_hz;
  for (const auto& [name, hz] : tones) {
    if (ever_matched(hz, set.tone_tolerance, tone_offset)) continue;
    // A tone inside the band that still matches nothing lies between report steps wider than its
    // tolerance. A tone outside the band is reported along with the band's ends.
    const bool in_band = hz >= lowest && hz <= highest;
    return std::string(name) + " " + hz_text(hz) +
           (in_band ? " falls between the frequencies Korvane measures at a tone_tolerance of " +
                          format_real(set.tone_tolerance)
                    : " is outside the band Korvane hears, " + hz_text(lowest) + " to " + hz_text(highest));
  }
  return std::nullopt;
}

void warn_never_heard_tone_sets(const ToneSnapshot& tones, Logger& log, double tone_offset) {
  for (const ToneSet& set : tones.tone_sets()) {
    // Sets are checked in snapshot order, and each unmatched set gets its own warning.
    const auto reason = never_heard_reason(set, tone_offset);
    if (!reason) continue;
    const std::string text =
        "tone set " + set.name + " (" + set.Description + ") can never be matched, its pages are always missed: " + *reason;
    warn_operator(log, "tones.cfg warning", text);
    write_status_line(log, text + "\n");
  }
}

}  // namespace korvane
