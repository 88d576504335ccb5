/*
 * Keeps the active alert groups behind a mutex and carries out stacking. A scan first checks,
 * under the lock, whether the caller's group is still listed. It then looks for a lone page
 * started within 20 s after the caller's stacked start and merges that page into the caller's
 * group. The list is copied before the merge, so the adoption's log can be rebuilt afterwards,
 * outside the lock, by replaying the same changes on the copy.
 */
#include "alert/alert_list.hpp"

#include <algorithm>

#include "alert/alert_texts.hpp"
#include "core/number_format.hpp"
#include "core/quoted_text.hpp"

namespace korvane {

namespace {

// A page started this many seconds after the current recording began is
// taken over by it.
constexpr double STACKING_WINDOW_SECONDS = 20;

bool holds(const AlertGroup& group, const AlertEntry& entry) {
  return std::find(group.begin(), group.end(), entry) != group.end();
}

// Joins the printed form of each item with ", " inside brackets; an empty vector prints as "[]".
template <typename Item>
std::string bracketed(const std::vector<Item>& items) {
  std::string text = "[";
  for (std::size_t at = 0; at < items.size(); ++at) {
    if (at > 0) text += ", ";
    text += printed(items[at]);
  }
  return text + "]";
}

// A copy of the list with each group's printed form kept beside it, so that
// an adoption's log, which shows the list after every change, prints each
// group once.
class PrintedList {
 public:
  explicit PrintedList(std::vector<AlertGroup> groups) : groups_(std::move(groups)) {
    for (const auto& group : groups_) shown_.push_back(printed(group));
  }
  void append(const AlertGroup& group) {
    groups_.push_back(group);
    shown_.push_back(printed(group));
  }
  void remove_first(const AlertGroup& group) {
    const auto listed = std::find(groups_.begin(), groups_.end(), group);
    if (listed == groups_.end()) return;
    // The index is taken from `listed` before groups_ is erased, since the erase invalidates that
    // iterator; this keeps shown_ aligned with groups_ entry for entry.
    shown_.erase(shown_.begin() + (listed - groups_.begin()));
    groups_.erase(listed);
  }
  std::string text() const {
    std::string text = "[";
    for (std::size_t at = 0; at < shown_.size(); ++at) {
      if (at > 0) text += ", ";
      text += shown_[at];
    }
    return text + "]";
  }

 private:
  std::vector<AlertGroup> groups_;
  std::vector<std::string> shown_;
};

// The log of an adoption, replayed on a copy of the list as it was before:
// the same changes as AlertList::adopt, each followed by what it logs.
std::vector<std::string> adoption_log(std::vector<AlertGroup> listed_before, const AlertGroup& own,
                                      const AlertEntry& entry, double stacked_tone_start) {
  PrintedList list(std::move(listed_before));
  // By now `own` already holds the adopted page at its end, so dropping the last entry gives the
  // group as it was listed before the adoption.
  const AlertGroup old_group(own.begin(), own.end() - 1);
  std::vector<std::string> lines = {
      "found a new tone to add to an existing alert thread",
      list.text(),
      printed(old_group),
      printed(entry),
      format_real(stacked_tone_start),
      "APPENDING LOCAL LIST",
      printed(old_group),
      printed(own),
      "APPENDING LOCAL LIST TO MASTER LIST",
  };
  // Same order as adopt: append the enlarged group, drop the old one, then drop each member's
  // one-entry group, printing the list after every step.
  list.append(own);
  lines.push_back(list.text());
  lines.push_back("REMOVING FROM MASTER LIST");
  list.remove_first(old_group);
  lines.push_back(list.text());
  for (const auto& member : own) {
    const AlertGroup alone{member};
    lines.push_back(printed(alone));
    lines.push_back(list.text());
    lines.push_back("REMOVING FROM MASTER LIST");
    list.remove_first(alone);
  }
  lines.push_back(list.text());
  lines.push_back(printed(own));
  return lines;
}

}  // namespace

std::string printed(const AlertEntry& entry) {
  std::string text = "[";
  // The extra 64 leaves room for the separators, the time and the id; it is only a capacity hint.
  text.reserve(entry.toneset.size() + entry.description.size() + 64);
  text += quoted_text(entry.toneset);
  text += ", ";
  text += quoted_text(entry.description);
  text += ", ";
  text += format_real(entry.alert_time);
  text += ", ";
  const PrealertAnswer::Id id = entry.prealert.id();
  text += id ? quoted_text(*id) : "0";
  text += ']';
  return text;
}

std::string printed(const AlertGroup& group) { return bracketed(group); }

std::string AlertList::register_group(const AlertGroup& group) {
  std::lock_guard hold(lock_);
  groups_.push_back(group);
  return printed_locked();
}

std::string AlertList::withdraw(const AlertGroup& group) {
  std::lock_guard hold(lock_);
  remove_first(group);
  // A group is sealed by its first entry, so withdrawing also unseals it; the empty check keeps
  // front() off an empty group.
  if (!group.empty()) {
    const auto seal = std::find(sealed_.begin(), sealed_.end(), group.front());
    if (seal != sealed_.end()) sealed_.erase(seal);
  }
  return printed_locked();
}

bool AlertList::empty() const {
  std::lock_guard hold(lock_);
  return groups_.empty();
}

std::string AlertList::printed() const {
  std::lock_guard hold(lock_);
  return printed_locked();
}

StackingScan AlertList::stacking_scan(AlertGroup& own, double& stacked_tone_start, double now) {
  StackingScan scan;
  std::optional<AlertEntry> adopted;
  // Filled only when a page is adopted, so the usual scan with nothing to take copies nothing
  // under the lock.
  std::vector<AlertGroup> listed_before;
  {
    std::lock_guard hold(lock_);
    if (!listed(own)) {
      scan.log_lines.push_back("killing alert thread - duplicated");
      scan.outcome = StackingOutcome::killed;
      return scan;
    }
    adopted = adoption_candidate(own, stacked_tone_start);
    if (adopted) {
      listed_before = groups_;
      adopt(*adopted, own);
    }
  }
  // The formatting work of the log runs here, after the lock is released, so other tasks' scans
  // never wait on it.
  if (adopted) {
    scan.log_lines = adoption_log(std::move(listed_before), own, *adopted, stacked_tone_start);
    // Only an adoption moves the stacked start, so the next 20-s window is counted from this
    // scan's time.
    stacked_tone_start = now;
    scan.outcome = StackingOutcome::adopted;
  }
  return scan;
}

bool AlertList::seal(const AlertGroup& own) {
  std::lock_guard hold(lock_);
  if (!listed(own)) return false;
  // Sealing the same group twice leaves a single copy in sealed_.
  if (!holds(sealed_, own.front())) sealed_.push_back(own.front());
  return true;
}

std::string AlertList::printed_locked() const { return bracketed(groups_); }

void AlertList::remove_first(const AlertGroup& group) {
  const auto listed = std::find(groups_.begin(), groups_.end(), group);
  if (listed != groups_.end()) groups_.erase(listed);
}

std::optional<AlertEntry> AlertList::adoption_candidate(const AlertGroup& own,
                                                        double stacked_tone_start) const {
  for (const auto& group : groups_) {
    // A group of two or more entries has already adopted pages, so neither it nor its pages can be
    // taken over.
    if (group.size() != 1) continue;
    const AlertEntry& entry = group.front();
    // With stacked_tone_start 1000, a page started at 1005 gives 5 and qualifies; pages at 1000
    // (0) and at 1020 (20) are skipped. The negated test also skips a NaN difference.
    const double after_start = entry.alert_time - stacked_tone_start;
    if (!(after_start > 0 && after_start < STACKING_WINDOW_SECONDS)) continue;
    if (holds(own, entry) || holds(sealed_, entry)) continue;
    // A second holder would mean the page already sits in another group; exactly one holder means
    // only its own one-entry group lists it.
    const auto holders = std::count_if(groups_.begin(), groups_.end(),
                                       [&](const AlertGroup& other) { return holds(other, entry); });
    if (holders == 1) return entry;
  }
  return std::nullopt;
}

void AlertList::adopt(const AlertEntry& entry, AlertGroup& own) {
  // Copied before the push so that the listed old group can still be found and removed after `own`
  // grows.
  const AlertGroup old_group = own;
  own.push_back(entry);
  groups_.push_back(own);
  remove_first(old_group);
  // Takes out the one-entry group of the task whose page was just adopted
  // (and of any page of `own` still listed alone).
  for (const auto& member : own) remove_first(AlertGroup{member});
}

bool AlertList::listed(const AlertGroup& own) const {
  return std::find(groups_.begin(), groups_.end(), own) != groups_.end();
}

}  // namespace korvane
