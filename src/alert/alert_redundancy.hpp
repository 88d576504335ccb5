// Primary and backup coordination as an alert task sees it: the instance's
// role, a backup's duplicate check before the dispatch, and the tracking line
// after each dispatched entry. The redundancy module fills it from
// redundant.cfg; without that file an instance is a primary without
// redundancy, so every entry is dispatched and nothing is tracked.
#pragma once

#include <functional>
#include <string>

#include "alert/alert_list.hpp"

namespace korvane {

class Logger;

struct AlertRedundancy {
  bool redundant = false;
  long long redundant_delay = 0;  // seconds; 0: this instance is the primary
  std::string redundant_instance_alias;
  // The check of the tone tracking file before a dispatch, by the primary
  // and by a backup after its delay: the entries of `own` that no other
  // instance has dispatched or is dispatching. Re-arms the tone sets it drops.
  std::function<AlertGroup(const AlertGroup& own, double alert_time)> duplicate_check;
  // Records a dispatched entry in the tone tracking file.
  std::function<void(const AlertEntry& entry, double alert_time)> append_tracking_line;

  bool is_backup() const { return redundant_delay != 0; }
};

// The entries to dispatch: with redundancy, what the duplicate check leaves;
// an instance without redundancy dispatches the whole group.
AlertGroup dispatch_list(const AlertRedundancy& redundancy, const AlertGroup& own, double alert_time);

// Writes the tracking line of a dispatched entry when redundancy is on.
void track_dispatched(const AlertRedundancy& redundancy, const AlertEntry& entry, double alert_time);

// Logs the instance's role before an entry's e-mails and returns `body` as
// they send it: a backup adds the line that says who sent it.
std::string with_role_line(const AlertRedundancy& redundancy, Logger& log, const std::string& body);

}  // namespace korvane
