/*
 * Applies the redundancy settings at three points of an alert task's dispatch: which entries to
 * send, whether to record a sent entry, and how to mark an e-mail body with the instance's role.
 */
#include "alert/alert_redundancy.hpp"

#include "core/clock.hpp"
#include "core/log.hpp"

namespace korvane {

AlertGroup dispatch_list(const AlertRedundancy& redundancy, const AlertGroup& own, double alert_time) {
  // An unset duplicate_check also falls back to sending the whole group.
  if (!redundancy.redundant || !redundancy.duplicate_check) return own;
  return redundancy.duplicate_check(own, alert_time);
}

void track_dispatched(const AlertRedundancy& redundancy, const AlertEntry& entry, double alert_time) {
  if (redundancy.redundant && redundancy.append_tracking_line) redundancy.append_tracking_line(entry, alert_time);
}

std::string with_role_line(const AlertRedundancy& redundancy, Logger& log, const std::string& body) {
  if (!redundancy.redundant) return body;
  // A primary logs its role and sends the body unchanged; a backup logs its delay and appends a
  // line naming its alias and that delay.
  if (!redundancy.is_backup()) {
    log.line("I am primary, checked remote file, attempting to send emails at " + display_time_now());
    return body;
  }
  const std::string delay = std::to_string(redundancy.redundant_delay);
  log.line("sending from backup with delay = " + delay + " at " + display_time_now());
  return body + "\nSent from " + redundancy.redundant_instance_alias + " Korvane with delay = " + delay;
}

}  // namespace korvane
