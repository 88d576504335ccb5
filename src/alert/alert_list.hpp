// The active alert list: one AlertGroup per alert task that has registered
// and not yet ended, under the alert list lock. An alert task registers a
// copy of its group and withdraws it when it ends; the tone reload waits for
// the list to be empty before it swaps tables. Stacking (adopting pages into
// a running alert) and the printed form of the list belong to the alert
// pipeline.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// One page inside an alert.
struct AlertEntry {
  std::string toneset;      // section name of the tone set
  std::string description;  // the tone set's Description
  double alert_time = 0;    // seconds since the epoch when the page's alert task started
  std::optional<std::string> prealert_id;  // none: no prealert sent (printed as 0)

  bool operator==(const AlertEntry&) const = default;
};

// First entry: the owning task's own page; then the pages it adopted.
using AlertGroup = std::vector<AlertEntry>;

class AlertList {
 public:
  // Appends a copy at the end of the list.
  void register_group(const AlertGroup& group);
  // Removes the first listed group equal to `group`; none listed is fine.
  void withdraw(const AlertGroup& group);
  bool empty() const;

 private:
  mutable std::mutex lock_;
  std::vector<AlertGroup> groups_;
};

}  // namespace korvane
