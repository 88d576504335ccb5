// The liveness check of the instances on one channel: each instance keeps
// its own last-seen time in a liveness file of its own beside the instance
// tracking file (on the shared FTP server or in the shared folder), tells the
// administrator once when another instance has been silent too long, and
// tells them again when it finds itself reported down. Owns the files'
// names and format, the update of the own file, one check run and when the
// detection loop starts a run. It does not own the FTP session or the
// e-mail sender (notify/), nor the settings (redundancy_settings).
//
// An instance writes only its own file, "{KVN_tracking_file}.{alias}" with
// the alias's bytes other than letters, digits, "-" and "_" written as %XX.
// Its first line is the alias, a TAB and the time it last wrote the file
// (seconds since the epoch); each further line names another instance it
// reported down: that alias, a TAB, the time it was last seen, a TAB and
// "1". Only lines with their line end count, so a file caught while it is
// being stored tells nothing rather than something false.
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

// One instance's liveness file as a run found it.
struct InstanceFile {
  std::string alias;  // from the file's name
  std::string text;
};

// What one run makes of the files: the own file's new text, the notices in
// the order they go out and the log lines in the order they are written.
struct LivenessUpdate {
  std::string content;
  std::string marks;  // the lines of `content` after the own line
  std::vector<LivenessNotice> notices;
  std::vector<std::string> log_lines;
};

// The own file's new text for the instance `alias` at `now`, from every
// liveness file found (its own among them, when there is one): another
// instance silent for more than `down_alert_seconds` gets a down notice
// unless some instance already reported that same silence; the instance
// gets a back-up notice when another reported it down since its own last
// write. A file without a readable own line tells nothing.
LivenessUpdate update_liveness(const std::vector<InstanceFile>& files, std::string_view alias,
                               double down_alert_seconds, double now);

// The name of the liveness file of `alias` beside the instance tracking file
// named `base`; none for an alias too long for a file name.
std::optional<std::string> instance_file_name(std::string_view base, std::string_view alias);

// The alias whose liveness file `name` is (without folder), or none when it
// is not one of base's liveness files.
std::optional<std::string> alias_of_instance_file(std::string_view base, std::string_view name);

// What a run needs from the program.
struct LivenessContext {
  const RedundancySettings& redundancy;
  SharedSettings& settings;  // the e-mail server settings of config.cfg
  Logger& log;
  // Read before the files are (the silences are measured from then, so a
  // run stalled after its reads never finds a healthy instance silent) and
  // again for the own line when it is written; tests move their own clock.
  std::function<double()> now = now_seconds;
  MailTimings mail_timings = {};
};

// One run: lists and reads the liveness files over FTP or in the shared
// folder, sends the notices, writes the own file. An own alias holding a
// TAB or a line break is refused before that. A failure to reach the server
// or the folder is logged and ends the run; a file that cannot be read is
// logged and counts as silent about its instance; a notice that cannot be
// sent is reported by the sender and the run goes on. Never throws.
void redundant_KVN_check(const LivenessContext& context);

// When the detection loop starts a run: at its first pass, then whenever
// more than a third (0.33) of the down alert time has passed since the
// previous start, and never while the previous run is still busy. For
// redundancy through FTP, and through a shared folder when redundant.cfg
// names the instance tracking file and the administrator. Called from the loop's thread; a run may end on
// any thread.
class LivenessSchedule {
 public:
  explicit LivenessSchedule(const RedundancySettings& redundancy);

  // Whether there is a check at all.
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
