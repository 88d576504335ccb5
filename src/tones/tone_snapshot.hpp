// One load of tone sets, as the detection and the alerts use it: the ToneSet
// records in file order, their Descriptions and their templates. Built whole
// from a tone file and never changed afterwards, so whoever holds one reads
// it without a lock while a reload puts the next one in force
// (tone_tables.hpp). Whether a tone set is armed is not part of it: that is
// the detection's (detect/tone_arming.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tones/tone_set.hpp"

namespace korvane {

class SettingsFile;

class ToneSnapshot {
 public:
  // No tone sets: what is in force before the first load.
  ToneSnapshot() = default;
  // Fails as tone_template does for the first tone set whose template
  // cannot be built.
  explicit ToneSnapshot(ToneSetLoad load);

  // File order; a tone set's position is its index.
  const std::vector<ToneSet>& tone_sets() const noexcept { return tone_sets_; }
  // Sanitised, in the same order.
  const std::vector<std::string>& descriptions() const noexcept { return descriptions_; }
  std::size_t size() const noexcept { return tone_sets_.size(); }
  // The position of the tone set with section name `name`, if it is loaded.
  std::optional<std::size_t> position(std::string_view name) const;

  // The template of the tone set at `position` and its tone_tolerance, laid
  // out flat so that matching walks contiguous memory.
  std::span<const double> expected_slots(std::size_t position) const {
    return std::span<const double>(slots_).subspan(start_[position], start_[position + 1] - start_[position]);
  }
  double tolerance(std::size_t position) const { return tolerances_[position]; }

  // Counts the snapshots put in force, from 1; 0 for one that never was.
  // A later one replaces every earlier one, arming state included.
  std::uint64_t generation() const noexcept { return generation_; }

 private:
  friend class ToneTables;  // stamps the generation when it puts one in force

  std::vector<ToneSet> tone_sets_;
  std::vector<std::string> descriptions_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::size_t> start_{0};  // tone set p owns slots [start_[p], start_[p + 1])
  std::vector<double> slots_;
  std::vector<double> tolerances_;
  std::uint64_t generation_ = 0;
};

// Reads every section of a tone configuration (tone_set.hpp) and builds the
// templates. Fails when a tone set cannot be read or its template cannot be
// built.
ToneSnapshot build_tone_snapshot(const SettingsFile& config);

}  // namespace korvane
