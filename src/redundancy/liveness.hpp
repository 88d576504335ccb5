// The liveness check of the instances on one channel: each instance keeps
// its own last-seen time in the instance tracking file on the shared FTP
// server, tells the administrator once when another instance has been silent
// too long, and tells them again when it finds its own line marked as down.
// Owns the file's format, the update of its text, one check run over FTP and
// mail, and when the detection loop starts a run. It does not own the FTP
// session or the e-mail sender (notify/), nor the settings (redundancy_settings).
//
// The file holds one line per instance: the alias, a TAB, the time the
// instance last wrote its line (seconds since the epoch), and on a line whose
// down notice went out a TAB and "1". Lines without a TAB are dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "notify/smtp.hpp"
#include "redundancy/redundancy_settings.hpp"

namespace korvane {

class Logger;

// One e-mail to the administrator about an instance.
struct LivenessNotice {
  std::string subject;
  std::string body;
  // The notice goes out once this many of the update's log lines are written.
  std::size_t after_log_lines = 0;
};

// What one run makes of the file: its new text, the notices in the order
// they go out and the log lines in the order they are written.
struct TrackingUpdate {
  std::string content;
  std::vector<LivenessNotice> notices;
  std::vector<std::string> log_lines;
};

// The new text of the instance tracking file `file_name` holding `text`, for
// the instance `alias` at `now` (seconds since the epoch): the instance's own
// lines get `now` (a back-up notice when one was marked), another instance's
// unmarked line older than `down_alert_seconds` gets the mark and a down
// notice, every other line with a TAB stays as it is (one whose time is not
// a number too, even under the own alias: the own line then comes last). The
// log lines show the lines read, what was found and the new lines.
TrackingUpdate update_KVN_tracking(std::string_view text, std::string_view file_name, std::string_view alias,
                                   double down_alert_seconds, double now);

// What a run needs from the program.
struct LivenessContext {
  const RedundancySettings& redundancy;
  SharedSettings& settings;  // the e-mail server settings of config.cfg
  Logger& log;
  // Read when the run starts and again once the file has come in; tests
  // move their own clock.
  std::function<double()> now = now_seconds;
  MailTimings mail_timings = {};
};

// One run: reads the instance tracking file over FTP, sends the notices,
// writes the new text back. An own alias holding a TAB or a line break is
// refused before that. Every failure is logged and ends the run; a
// notice that cannot be sent is reported by the sender and the run goes on.
// Never throws.
void redundant_KVN_check(const LivenessContext& context);

// When the detection loop starts a run: at its first pass, then whenever
// more than a third (0.33) of the down alert time has passed since the
// previous start, and never while the previous run is still busy. Only for
// redundancy through FTP. Called from the loop's thread; a run may end on
// any thread.
class LivenessSchedule {
 public:
  explicit LivenessSchedule(const RedundancySettings& redundancy);

  // Whether there is a check at all (redundancy on, file access "ftp").
  bool enabled() const { return enabled_; }

  // When a run is due at `now` and none is busy, hands `spawn_task` a task
  // that performs `run` and then marks the run ended (also when `run`
  // throws), and returns true. A failure of `spawn_task` itself leaves no
  // run busy and is passed on.
  bool start_if_due(double now, const std::function<void(std::function<void()> task)>& spawn_task,
                    std::function<void()> run);

 private:
  bool enabled_;
  double interval_seconds_;
  std::optional<double> last_start_;
  // Shared with the task, which may outlive the schedule.
  std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace korvane
