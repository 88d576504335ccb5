// Tone templates and the match rule. A template is the frequency expected in
// each 0.2-s slot of a page; every tone set has a master template and an
// active one, which is either the master (armed) or all disabled slots. This
// file owns building templates, the template lock with ToneDictMaster,
// ToneDictActive and IndexDict, matching one history against all of them,
// disabling and re-arming. The tone records themselves are tone_tables.hpp.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "detect/frequency_history.hpp"
#include "detect/tone_limits.hpp"

namespace korvane {

struct ToneSet;

inline constexpr double GAP_SLOT = 0.001;       // accepts any tone above 100.001 Hz, or silence
inline constexpr double DISABLED_SLOT = 10000;  // accepts nothing the estimator reports

// Slots covered by `seconds`: the quotient by 0.2 rounded half to even;
// a negative duration covers none.
std::size_t slots(double seconds);

// The master template of one tone set. Fails with Failure, naming the tone
// set, when it would not have the shortest to the longest slots of
// tone_limits: a longer one could never be compared with the history.
std::vector<double> tone_template(const ToneSet& set);

// Why the matcher can never match `set`, when it cannot: one of its tones
// accepts, within its tolerance, none of the frequencies the estimator
// reports (one per spectrum bin of the band of tone_limits(tone_offset)),
// so its page is always missed. Empty when every tone can be heard.
std::optional<std::string> never_heard_reason(const ToneSet& set, double tone_offset);

struct NamedTemplate {
  std::string name;
  std::vector<double> slots;
};

// The templates of all tone sets of one load, in file order, laid out flat
// (one array of slots, one offset per tone set) so that matching walks
// contiguous memory and allocates nothing. Built without any lock, then
// handed to ToneTemplates::replace as a whole.
class TemplateTable {
 public:
  TemplateTable() = default;
  // Fails as tone_template does for the first tone set that cannot be built.
  explicit TemplateTable(std::span<const ToneSet> tone_sets);

  std::size_t size() const noexcept { return names_.size(); }
  std::optional<std::size_t> position(std::string_view name) const;
  bool matches(std::size_t position, std::span<const double, HISTORY_SLOTS> history) const;
  void disable(std::size_t position);
  void rearm(std::size_t position);
  std::vector<NamedTemplate> templates(bool active) const;
  std::vector<std::pair<std::string, std::size_t>> positions() const;

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::size_t> start_{0};  // tone set p owns slots [start_[p], start_[p + 1])
  std::vector<double> master_;
  std::vector<double> active_;
  std::vector<double> tolerance_;  // each tone set's tone_tolerance
};

// The templates in use, under the template lock. When the tone tables are
// needed as well, their lock is taken first (see detect/matching.hpp).
class ToneTemplates {
 public:
  void replace(TemplateTable table);

  // Checks every armed tone set in file order against the newest slots of
  // `history`; each one that matches is disabled under the same hold of the
  // lock and reported as on_match(position). `on_match` runs under the lock.
  template <class OnMatch>
  void match(const FrequencyHistory& history, OnMatch&& on_match) {
    std::lock_guard hold(lock_);
    const auto window = history.slots();
    for (std::size_t p = 0; p < table_.size(); ++p) {
      if (!table_.matches(p, window)) continue;
      table_.disable(p);
      on_match(p);
    }
  }

  // Both return false, changing nothing, for a name that is not loaded.
  bool disable(std::string_view name);
  bool rearm(std::string_view name);

  std::optional<std::size_t> position(std::string_view name) const;

  // Copies in file order.
  std::vector<NamedTemplate> ToneDictMaster() const;
  std::vector<NamedTemplate> ToneDictActive() const;
  std::vector<std::pair<std::string, std::size_t>> IndexDict() const;

 private:
  mutable std::mutex lock_;
  TemplateTable table_;
};

}  // namespace korvane
