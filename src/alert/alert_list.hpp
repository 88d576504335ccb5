// The active alert list: one AlertGroup per alert task that has registered
// and not yet ended or been taken over, under the alert list lock. An alert
// task registers a copy of its group, scans the list after every recorded
// buffer to take over pages that started just after it (stacking), and
// withdraws its group when it ends; the tone reload waits for the list to be
// empty before it swaps tables. Every operation hands back what the caller
// logs, so that nothing is written to the log while the lock is held.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "alert/prealert_answer.hpp"

namespace korvane {

// One page inside an alert.
struct AlertEntry {
  std::string toneset;      // section name of the tone set
  std::string description;  // the tone set's Description
  double alert_time = 0;    // seconds since the epoch when the page's alert task started
  PrealertAnswer prealert;  // shared by the entry's copies; printed as 0 until an id arrives

  // Copies of one page's entry stay equal when its prealert's answer arrives.
  bool operator==(const AlertEntry&) const = default;
};

// First entry: the owning task's own page; then the pages it adopted.
using AlertGroup = std::vector<AlertEntry>;

// Printed forms in log lines: ['Tone1', 'Engine 5', 1702559007.6, 0] for an
// entry (a text holding a single quote goes in double quotes; the time in
// its shortest form that reads back; the prealert id quoted once it has
// arrived, or 0), and a group as its entries in brackets separated by ", ".
std::string printed(const AlertEntry& entry);
std::string printed(const AlertGroup& group);

enum class StackingOutcome {
  none,     // record on
  adopted,  // `own` took over a page: restart the recording for a full record_seconds
  killed,   // another task took over this page: close the stream and end at once
};

struct StackingScan {
  StackingOutcome outcome = StackingOutcome::none;
  std::vector<std::string> log_lines;  // to be logged in order, after the scan
};

// Each operation runs under the lock; an adoption's log lines are built
// after it is released, from a copy of the list taken under it.
class AlertList {
 public:
  // Appends a copy at the end of the list; returns the printed list after it.
  std::string register_group(const AlertGroup& group);
  // Removes the first listed group equal to `group` (none listed is fine);
  // returns the printed list after it.
  std::string withdraw(const AlertGroup& group);
  bool empty() const;
  // The list's groups in brackets separated by ", ".
  std::string printed() const;

  // One scan after a recorded buffer of the task owning `own`. Kill: `own`
  // is no longer listed (another task took its page over), and the task
  // adopts nothing. Adoption: the first listed one-entry group, in list
  // order, whose page is not in `own`, held by no other group, not sealed,
  // and started more than 0 and less than 20 s after `stacked_tone_start`,
  // is appended to `own`; the list then holds the enlarged group at its end
  // instead of the old one and the adopted page's, and `stacked_tone_start`
  // becomes `now`. A page is thus taken over at most once, and only from a
  // task that has adopted nothing itself: every page ends in exactly one
  // dispatched group.
  StackingScan stacking_scan(AlertGroup& own, double& stacked_tone_start, double now);

  // Before a task dispatches: false when `own` is no longer listed (its
  // page was taken over), else its group can no longer be taken over.
  bool seal(const AlertGroup& own);

 private:
  std::string printed_locked() const;
  void remove_first(const AlertGroup& group);
  std::optional<AlertEntry> adoption_candidate(const AlertGroup& own,
                                               double stacked_tone_start) const;
  void adopt(const AlertEntry& entry, AlertGroup& own);
  bool listed(const AlertGroup& own) const;

  mutable std::mutex lock_;
  std::vector<AlertGroup> groups_;
  AlertGroup sealed_;  // the own pages of tasks that passed seal()
};

}  // namespace korvane
