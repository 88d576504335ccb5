// The tone tracking file that the instances on one channel share, on an FTP
// server or at a local path: cleared at start-up, one line appended for each
// page an instance dispatched, and read by a backup after its delay to drop
// the pages another instance has sent already. Every operation logs what it
// did and catches its own failures: none of them stops the program or the
// alert task. Reading redundant.cfg is redundancy_settings.hpp; the liveness
// check, which reads and writes the instance tracking file, is not this
// pair's: the clearing only makes that file when the server lacks it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tasks.hpp"
#include "redundancy/redundancy_settings.hpp"

namespace korvane {

class Logger;

// One page of an alert task's group, as the tracking file knows it.
struct TrackedPage {
  std::string toneset;      // section name of the tone set
  std::string description;  // the tone set's Description
  double alert_time = 0;    // seconds since the epoch when the page's alert task started
};

// "{description}\t{alert_time}\t{redundant_delay}" and the line end, the
// time in its shortest form that reads back ("1702559007.0", "1702559007.25").
// A tab or line break inside the description is written as a blank, since it
// would split the line; the duplicate check compares descriptions in that
// same form.
std::string tracking_line(std::string_view description, double alert_time, long long redundant_delay);

// The start-up clearing, to run when read_redundancy_settings allowed it.
// "ftp": the tone tracking file is stored empty, and the instance tracking
// file is made empty when the login folder does not list it. "local": the
// file is emptied or made. Another file_access value: nothing.
void clear_tone_tracking(const RedundancySettings& settings, Logger& log);

// What the duplicate check needs from the tone tables and the tasks.
struct DuplicateCheckCalls {
  std::function<double(const std::string& toneset)> ignore_after;  // s; -1: unset
  // Starts a task that arms `toneset` again after `delay_seconds`.
  std::function<void(const std::string& toneset, double delay_seconds)> rearm;
  std::function<void(double seconds)> wait = wait_sec;
};

// A backup's check before it dispatches `own` (the task's group, its own
// page first): waits redundant_delay seconds, reads the tone tracking file
// and drops each page whose description is listed there with a time less
// than 60 s from `alert_time`, re-arming its tone set. Returns the positions
// in `own` of the pages left to dispatch, in order. When the file cannot be
// read or holds a line it cannot read, the pages not dropped so far are all
// returned. An instance without redundancy, or the primary, gets every
// position back at once. `group_text` is the group as log lines print it.
// Holds no lock; never throws.
std::vector<std::size_t> duplicate_check(const RedundancySettings& settings, const std::vector<TrackedPage>& own,
                                         double alert_time, const std::string& group_text,
                                         const DuplicateCheckCalls& calls, Logger& log);

// Appends the tracking line of a dispatched page with `alert_time` (for an
// adopted page, its group's first page time). A local file takes the line
// in a single write to a file opened for appending, so that instances
// appending at once never interleave. Never throws.
void append_tracking_line(const RedundancySettings& settings, const std::string& description, double alert_time,
                          Logger& log);

}  // namespace korvane
