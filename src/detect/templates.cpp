/*
 * Builds each tone set's template of expected frequencies from its durations, lays all templates
 * out flat in a TemplateTable, and wraps that table in ToneTemplates, whose mutex guards every
 * read and change. A table is built without the lock and then swapped in whole by replace.
 * Matching, disabling and re-arming then work on the active copy by position, while the master
 * copy is kept only to restore a disabled set. Matching compares a template's slots with the same
 * number of newest history slots, each within the set's relative tolerance.
 */
#include "detect/templates.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/errors.hpp"
#include "core/number_format.hpp"
#include "detect/estimator.hpp"
#include "tones/tone_set.hpp"

namespace korvane {

namespace {

// Far beyond any template that can be built; keeps absurd durations (a gap of
// 1e300 s) from overflowing the conversion and the sum of three parts.
constexpr double SLOT_CEILING = 1e9;

// A long tone set counts only its long tone, and a pair counts A, gap and B. Each part is capped
// by slots, so the sum of three parts cannot overflow.
std::size_t template_length(const ToneSet& set) {
  if (set.is_long) return slots(set.Longtonelength);
  return slots(set.Atonelength) + slots(set.gaplength) + slots(set.Btonelength);
}

bool slot_matches(double heard, double expected, double tolerance) {
  // A 0 Hz slot can only come from a mistyped tone file; the division must
  // not turn it into a slot that accepts everything.
  if (expected == 0) return false;
  // r is the relative error. The second test is what lets a GAP_SLOT of 0.001 Hz pass a heard
  // tone: 200 Hz gives 200 / 0.001 = 200000, so r = 199999, which is above 100000.
  const double r = std::abs(1.0 - heard / expected);
  return r < tolerance || r > 100000;
}

}  // namespace

std::size_t slots(double seconds) {
  const double quotient = seconds / SLOT_SECONDS;
  // Negative, zero and NaN quotients all fail this test and give 0 slots.
  if (!(quotient > 0)) return 0;
  // nearbyint in the default rounding mode rounds halves to even.
  return static_cast<std::size_t>(std::nearbyint(std::min(quotient, SLOT_CEILING)));
}

namespace {

// Tries every frequency the estimator can report, bin by bin across the band, so a false result
// holds for any tone the estimator can report.
bool ever_matched(double expected, double tolerance, double tone_offset) {
  for (int bin = LOWEST_BIN; bin < FIRST_EXCLUDED_BIN; ++bin) {
    if (slot_matches(reported_hz(bin, tone_offset), expected, tolerance)) return true;
  }
  return false;
}

std::string hz_text(double hz) {
  char text[32];
  // snprintf truncates the text instead of overrunning the buffer if the text is too long.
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
  // Only the first tone that no report can match is explained, and tone A is checked before tone
  // B.
  for (const auto& [name, hz] : tones) {
    if (ever_matched(hz, set.tone_tolerance, tone_offset)) continue;
    // A tone inside the band that still matches nothing lies between report steps wider than its
    // tolerance. A tone outside the band is named together with the band's ends.
    const bool in_band = hz >= lowest && hz <= highest;
    return std::string(name) + " " + hz_text(hz) +
           (in_band ? " falls between the frequencies Korvane measures at a tone_tolerance of " +
                          format_real(set.tone_tolerance)
                    : " is outside the band Korvane hears, " + hz_text(lowest) + " to " + hz_text(highest));
  }
  return std::nullopt;
}

std::vector<double> tone_template(const ToneSet& set) {
  const std::size_t length = template_length(set);
  // The slot limits do not depend on the offset, so a zero offset serves here and the limits are
  // computed at compile time.
  constexpr ToneLimits limits = tone_limits(0);
  // This is checked before anything is built, so a template longer than the history never reaches
  // matches, which relies on length being at most HISTORY_SLOTS.
  if (length < limits.shortest_slots || length > limits.longest_slots) {
    throw Failure("tone set " + set.name + " (" + set.Description + ") needs " +
                  std::to_string(length) + " slots of 0.2 s; a template must have " +
                  std::to_string(limits.shortest_slots) + " to " + std::to_string(limits.longest_slots) +
                  ", the length of the frequency history");
  }
  std::vector<double> expected;
  expected.reserve(length);
  if (set.is_long) {
    expected.insert(expected.end(), slots(set.Longtonelength), set.Longtone);
    return expected;
  }
  // The order A, gap, B runs oldest to newest, which is the way matches lines it up against the
  // history.
  expected.insert(expected.end(), slots(set.Atonelength), set.Atone);
  expected.insert(expected.end(), slots(set.gaplength), GAP_SLOT);
  expected.insert(expected.end(), slots(set.Btonelength), set.Btone);
  return expected;
}

TemplateTable::TemplateTable(std::span<const ToneSet> tone_sets) {
  for (const ToneSet& set : tone_sets) {
    const std::vector<double> expected = tone_template(set);
    // With duplicate section names, the later set wins the name lookup, while both sets keep their
    // own slots and positions.
    index_.insert_or_assign(set.name, names_.size());
    names_.push_back(set.name);
    master_.insert(master_.end(), expected.begin(), expected.end());
    // start_ begins as {0}, so pushing the end offset after each set gives size() + 1 offsets. For
    // example, a 5-slot set after a 10-slot set owns [10, 15).
    start_.push_back(master_.size());
    tolerance_.push_back(set.tone_tolerance);
  }
  // Every tone set starts armed.
  active_ = master_;
}

std::optional<std::size_t> TemplateTable::position(std::string_view name) const {
  const auto found = index_.find(std::string(name));
  if (found == index_.end()) return std::nullopt;
  return found->second;
}

bool TemplateTable::matches(std::size_t position,
                            std::span<const double, HISTORY_SLOTS> history) const {
  // position must be below size(), and nothing here checks it.
  const std::size_t begin = start_[position];
  const std::size_t length = start_[position + 1] - begin;
  const double* expected = active_.data() + begin;
  // Aligns the template's last slot with the history's newest slot, so a page is matched as its
  // final slot arrives.
  const double* heard = history.data() + (HISTORY_SLOTS - length);
  const double tolerance = tolerance_[position];
  // Newest slot first: it is the one most likely to differ, so most tone
  // sets are ruled out after one division.
  for (std::size_t i = length; i-- > 0;) {
    if (!slot_matches(heard[i], expected[i], tolerance)) return false;
  }
  return true;
}

// Only the active copy is overwritten. The master is left alone so that rearm can copy from it.
void TemplateTable::disable(std::size_t position) {
  std::fill(active_.begin() + static_cast<std::ptrdiff_t>(start_[position]),
            active_.begin() + static_cast<std::ptrdiff_t>(start_[position + 1]), DISABLED_SLOT);
}

void TemplateTable::rearm(std::size_t position) {
  const auto begin = static_cast<std::ptrdiff_t>(start_[position]);
  const auto end = static_cast<std::ptrdiff_t>(start_[position + 1]);
  std::copy(master_.begin() + begin, master_.begin() + end, active_.begin() + begin);
}

std::vector<NamedTemplate> TemplateTable::templates(bool active) const {
  // true selects the active copy, where each set is either armed or disabled, and false selects
  // the master.
  const std::vector<double>& source = active ? active_ : master_;
  std::vector<NamedTemplate> copies;
  for (std::size_t p = 0; p < size(); ++p) {
    copies.push_back({names_[p], std::vector<double>(source.begin() + static_cast<std::ptrdiff_t>(start_[p]),
                                                     source.begin() + static_cast<std::ptrdiff_t>(start_[p + 1]))});
  }
  return copies;
}

std::vector<std::pair<std::string, std::size_t>> TemplateTable::positions() const {
  std::vector<std::pair<std::string, std::size_t>> listed;
  for (std::size_t p = 0; p < size(); ++p) listed.emplace_back(names_[p], p);
  return listed;
}

void ToneTemplates::replace(TemplateTable table) {
  // The move happens under the lock, so a concurrent match sees either the whole old table or the
  // whole new one.
  std::lock_guard hold(lock_);
  table_ = std::move(table);
}

bool ToneTemplates::disable(std::string_view name) {
  std::lock_guard hold(lock_);
  const auto position = table_.position(name);
  if (position) table_.disable(*position);
  return position.has_value();
}

bool ToneTemplates::rearm(std::string_view name) {
  std::lock_guard hold(lock_);
  const auto position = table_.position(name);
  if (position) table_.rearm(*position);
  return position.has_value();
}

std::optional<std::size_t> ToneTemplates::position(std::string_view name) const {
  std::lock_guard hold(lock_);
  return table_.position(name);
}

std::vector<NamedTemplate> ToneTemplates::ToneDictMaster() const {
  std::lock_guard hold(lock_);
  return table_.templates(false);
}

std::vector<NamedTemplate> ToneTemplates::ToneDictActive() const {
  std::lock_guard hold(lock_);
  return table_.templates(true);
}

std::vector<std::pair<std::string, std::size_t>> ToneTemplates::IndexDict() const {
  std::lock_guard hold(lock_);
  return table_.positions();
}

}  // namespace korvane
