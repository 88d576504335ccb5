#include "detect/matching.hpp"

#include "core/log.hpp"
#include "core/number_format.hpp"
#include "core/tasks.hpp"
#include "detect/frequency_history.hpp"
#include "detect/templates.hpp"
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

}  // namespace

void match_tones(ToneTables& tables, ToneTemplates& templates, const FrequencyHistory& history,
                 std::vector<FoundToneSet>& found) {
  found.clear();
  tables.with_lock([&](const ToneTableContents& contents) {
    templates.match(history, [&](std::size_t position) {
      const ToneSet& set = contents.tone_sets[position];
      found.push_back({set.name, set.Description});
    });
  });
}

void reset_tones(ToneTables& tables, ToneTemplates& templates, Logger& log, RearmDelay delay,
                 const std::string& toneset) {
  const double seconds = delay_seconds(delay);
  // The tone set stays disabled for the rest of the run.
  if (seconds > LONGEST_WAIT_SECONDS) return;
  pause_for(seconds);
  tables.with_lock([&](const ToneTableContents& contents) {
    const auto position = templates.position(toneset);
    if (!position) return;
    log.line("Adding " + contents.tone_sets[*position].Description + " back to detection list after " +
             std::visit(DelayText{}, delay) + " second delay");
    templates.rearm(toneset);
  });
}

}  // namespace korvane
