#include "alert/alert_list.hpp"

#include <algorithm>

#include "alert/alert_texts.hpp"
#include "core/number_format.hpp"

namespace korvane {

namespace {

// A page started this many seconds after the current recording began is
// taken over by it.
constexpr double STACKING_WINDOW_SECONDS = 20;

bool holds(const AlertGroup& group, const AlertEntry& entry) {
  return std::find(group.begin(), group.end(), entry) != group.end();
}

template <typename Item>
std::string bracketed(const std::vector<Item>& items) {
  std::string text = "[";
  for (std::size_t at = 0; at < items.size(); ++at) {
    if (at > 0) text += ", ";
    text += printed(items[at]);
  }
  return text + "]";
}

}  // namespace

std::string printed(const AlertEntry& entry) {
  return "[" + quoted_text(entry.toneset) + ", " + quoted_text(entry.description) + ", " +
         format_real(entry.alert_time) + ", " +
         (entry.prealert_id ? quoted_text(*entry.prealert_id) : "0") + "]";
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
  std::lock_guard hold(lock_);
  StackingScan scan;
  if (const auto entry = adoption_candidate(own, stacked_tone_start)) {
    adopt(*entry, own, stacked_tone_start, scan.log_lines);
    stacked_tone_start = now;
    scan.outcome = StackingOutcome::adopted;
  }
  if (taken_over(own)) {
    scan.log_lines.push_back("killing alert thread - duplicated");
    scan.outcome = StackingOutcome::killed;
  }
  return scan;
}

std::string AlertList::printed_locked() const { return bracketed(groups_); }

void AlertList::remove_first(const AlertGroup& group) {
  const auto listed = std::find(groups_.begin(), groups_.end(), group);
  if (listed != groups_.end()) groups_.erase(listed);
}

std::optional<AlertEntry> AlertList::adoption_candidate(const AlertGroup& own,
                                                        double stacked_tone_start) const {
  for (const auto& group : groups_) {
    for (const auto& entry : group) {
      const double after_start = entry.alert_time - stacked_tone_start;
      if (!(after_start > 0 && after_start < STACKING_WINDOW_SECONDS)) continue;
      if (holds(own, entry)) continue;
      // A task whose own group was taken over is no longer listed: it must
      // not take a page that every listed group already holds.
      const bool somewhere_missing = std::any_of(
          groups_.begin(), groups_.end(), [&](const AlertGroup& other) { return !holds(other, entry); });
      if (somewhere_missing) return entry;
    }
  }
  return std::nullopt;
}

void AlertList::adopt(const AlertEntry& entry, AlertGroup& own, double stacked_tone_start,
                      std::vector<std::string>& log_lines) {
  log_lines.push_back("found a new tone to add to an existing alert thread");
  log_lines.push_back(printed_locked());
  log_lines.push_back(korvane::printed(own));
  log_lines.push_back(korvane::printed(entry));
  log_lines.push_back(format_real(stacked_tone_start));

  log_lines.push_back("APPENDING LOCAL LIST");
  const AlertGroup old_group = own;
  log_lines.push_back(korvane::printed(old_group));
  own.push_back(entry);
  log_lines.push_back(korvane::printed(own));

  log_lines.push_back("APPENDING LOCAL LIST TO MASTER LIST");
  groups_.push_back(own);
  log_lines.push_back(printed_locked());

  log_lines.push_back("REMOVING FROM MASTER LIST");
  remove_first(old_group);
  log_lines.push_back(printed_locked());

  // Takes out the one-entry group of the task whose page was just adopted
  // (and of any page of `own` still listed alone).
  for (const auto& member : own) {
    const AlertGroup alone{member};
    log_lines.push_back(korvane::printed(alone));
    log_lines.push_back(printed_locked());
    log_lines.push_back("REMOVING FROM MASTER LIST");
    remove_first(alone);
  }

  log_lines.push_back(printed_locked());
  log_lines.push_back(korvane::printed(own));
}

bool AlertList::taken_over(const AlertGroup& own) const {
  if (own.size() != 1) return false;
  return std::any_of(groups_.begin(), groups_.end(), [&](const AlertGroup& group) {
    return group.size() > 1 && holds(group, own.front());
  });
}

}  // namespace korvane
