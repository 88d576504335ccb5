/*
 * Builds a snapshot by moving in a load's records and appending each tone set's template to one
 * flat slot array, with start_ recording where each one ends, so expected_slots can slice out any
 * position.
 */
#include "tones/tone_snapshot.hpp"

#include <utility>

#include "tones/tone_template.hpp"

namespace korvane {

ToneSnapshot::ToneSnapshot(ToneSetLoad load)
    : tone_sets_(std::move(load.tone_sets)), descriptions_(std::move(load.Descriptions)) {
  for (std::size_t position = 0; position < tone_sets_.size(); ++position) {
    const ToneSet& set = tone_sets_[position];
    const std::vector<double> expected = tone_template(set);
    // When two entries share a name, the later position wins.
    index_.insert_or_assign(set.name, position);
    slots_.insert(slots_.end(), expected.begin(), expected.end());
    start_.push_back(slots_.size());
    tolerances_.push_back(set.tone_tolerance);
  }
}

std::optional<std::size_t> ToneSnapshot::position(std::string_view name) const {
  const auto found = index_.find(std::string(name));
  if (found == index_.end()) return std::nullopt;
  return found->second;
}

ToneSnapshot build_tone_snapshot(const SettingsFile& config) { return ToneSnapshot(read_tone_sets(config)); }

}  // namespace korvane
