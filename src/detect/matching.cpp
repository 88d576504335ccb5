#include "detect/matching.hpp"

#include <cmath>

#include "core/log.hpp"
#include "core/number_format.hpp"
#include "core/tasks.hpp"
#include "detect/frequency_history.hpp"
#include "detect/tone_arming.hpp"
#include "tones/tone_tables.hpp"

namespace korvane {

namespace {

struct DelayText {
  std::string operator()(long long seconds) const { return std::to_string(seconds); }
  std::string operator()(double seconds) const { return format_real(seconds); }
};

double delay_seconds(RearmDelay delay) {
  return std::visit([](auto seconds) { return static_cast<double>(seconds); }, delay);
}

bool template_fits(std::span<const double> expected, std::span<const double, HISTORY_SLOTS> history,
                   double tolerance) {
  const double* heard = history.data() + (HISTORY_SLOTS - expected.size());
  // Newest slot first: it is the one most likely to differ, so most tone
  // sets are ruled out after one division.
  for (std::size_t i = expected.size(); i-- > 0;) {
    if (!slot_matches(heard[i], expected[i], tolerance)) return false;
  }
  return true;
}

}  // namespace

bool slot_matches(double heard, double expected, double tolerance) {
  // The division must not turn a 0 Hz slot into one that accepts everything.
  if (expected == 0) return false;
  const double r = std::abs(1.0 - heard / expected);
  return r < tolerance || r > 100000;
}

void match_templates(const ToneSnapshot& tones, const FrequencyHistory& history, std::vector<std::size_t>& matched) {
  matched.clear();
  const auto window = history.slots();
  for (std::size_t p = 0; p < tones.size(); ++p) {
    if (template_fits(tones.expected_slots(p), window, tones.tolerance(p))) matched.push_back(p);
  }
}

void reset_tones(const ToneTables& tables, ToneArming& arming, Logger& log, RearmDelay delay,
                 const std::string& toneset) {
  const double seconds = delay_seconds(delay);
  // The tone set stays disabled for the rest of the run.
  if (seconds > LONGEST_WAIT_SECONDS) return;
  pause_for(seconds);
  const auto tones = tables.current();
  const auto position = tones->position(toneset);
  if (!position) return;
  log.line("Adding " + tones->tone_sets()[*position].Description + " back to detection list after " +
           std::visit(DelayText{}, delay) + " second delay");
  arming.rearm(*tones, toneset);
}

}  // namespace korvane
