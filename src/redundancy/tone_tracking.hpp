// The tone tracking file that the instances on one channel share, on an FTP
// server or at a local path: cleared at start-up, a claim line appended for
// each page an instance is about to dispatch and a sent line once it did,
// and read by every instance (a backup after its delay) to drop the pages
// another instance has sent already or is sending. The line forms are
// tracking_lines.hpp's; reaching the file is the TrackingStore's
// (tracking_store.hpp). Every operation logs what it did and catches its own
// failures: none of them stops the program or the
// alert task. Reading redundant.cfg is redundancy_settings.hpp; the liveness
// check, which reads and writes the instance tracking file, is not this
// pair's: the clearing only makes that file when the server lacks it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/tasks.hpp"
#include "redundancy/redundancy_settings.hpp"
#include "redundancy/tracking_lines.hpp"
#include "redundancy/tracking_store.hpp"

namespace korvane {

class Logger;

// One page of an alert task's group, as the tracking file knows it.
struct TrackedPage {
  std::string toneset;      // section name of the tone set
  std::string description;  // the tone set's Description
  double alert_time = 0;    // seconds since the epoch when the page was on the air
};

// The start-up clearing, to run when read_redundancy_settings allowed it.
// Over FTP the tone tracking file is stored empty, and the instance tracking
// file is made empty when the login folder does not list it; a local file is
// emptied or made. Without a store (file_access reaches no file): nothing.
void clear_tone_tracking(const TrackingStore* store, Logger& log);

// What the duplicate check needs from the tone tables, the tasks and the clock.
struct DuplicateCheckCalls {
  std::function<double(const std::string& toneset)> ignore_after;  // s; -1: unset
  // Starts a task that arms `toneset` again after `delay_seconds`.
  std::function<void(const std::string& toneset, double delay_seconds)> rearm;
  std::function<void(double seconds)> wait = wait_sec;
  std::function<double()> now = now_seconds;
};

// How long an instance waits for another instance's claim on a page to get
// its sent line: what that instance may take to send a group of `pages`
// pages (an MP3 and an AMR e-mail each, every attempt running into its
// time-out) and to append its line.
double claim_wait_seconds(std::size_t pages);

// The check of every instance with redundancy before it dispatches `own`
// (the task's group, its own page first; `alert_time` the task's own time).
// A backup first waits redundant_delay seconds. The instance then appends a
// claim line for each page, reads the tone tracking file and drops each page
// another instance has sent (same description, times on the air less than
// duplicate_window apart), re-arming its tone set. A page whose first claim
// is another instance's, without a sent line, is waited for up to
// claim_wait_seconds while the file is read again: dropped once its sent line
// comes, dispatched when it never does. The instance's own lines never drop
// a page. Returns the positions in `own` of the pages left to dispatch, in
// order. When the file cannot be read, the pages not dropped so far are all
// returned; lines of no known form are skipped and counted in one log line.
// An instance without redundancy gets every position back at once.
// `group_text` is the group as log lines print it. Holds no lock; never throws.
// `store` is the one tracking_store(settings) gives; without one the check
// logs that file_access reaches no file and every page is dispatched.
std::vector<std::size_t> duplicate_check(const RedundancySettings& settings, const TrackingStore* store,
                                         const std::vector<TrackedPage>& own, double alert_time,
                                         const std::string& group_text, const DuplicateCheckCalls& calls,
                                         Logger& log);

// Appends the sent line of a dispatched page, with `group_time` the alert
// time of its task (for an adopted page, its group's first page), in one
// request or one write. Without a store: nothing. Never throws.
void append_tracking_line(const RedundancySettings& settings, const TrackingStore* store, const TrackedPage& page,
                          double group_time, Logger& log);

}  // namespace korvane
