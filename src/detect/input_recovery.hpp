// Noticing a lost input and getting it back: a stream that fails or a
// capture that delivers no block for LOST_AFTER_SECONDS starts the
// `input_lost` alarm once; the stream is then reopened after 1, 2, 4 ... 30 s
// until blocks arrive again, which ends the alarm. Between reopenings the
// stream is closed once it has been silent for the wait: some audio systems
// poll a device that delivers nothing without rest, a whole core for as
// long as the outage lasts. Reopenings that fail the
// same way are told once, then counted, so a long outage costs a few log
// lines, not one a pass. Pure logic: times and outcomes come in, lines and
// decisions go out.
#pragma once

#include <limits>
#include <optional>
#include <string>

#include "detect/input_health.hpp"

namespace korvane {

class InputRecovery {
 public:
  static constexpr double LOST_AFTER_SECONDS = 2;
  static constexpr double FIRST_RETRY_SECONDS = 1;
  static constexpr double LONGEST_RETRY_SECONDS = 30;

  bool lost() const { return lost_; }

  // A block arrived at `now`: a lost input is back (the alarm's end, with a
  // word on the failed reopenings not told yet).
  std::optional<InputAlarmChange> block_arrived(double now);
  // No block came in time, or the stream reports `reason`: the first time,
  // the alarm's start.
  std::optional<InputAlarmChange> input_missing(double now, const std::string& reason);

  // Whether the stream is to be reopened now.
  bool reopen_due(double now) const { return lost_ && now >= next_reopen_; }
  // A reopening at `now` opened the stream; blocks are awaited until the
  // next one is due.
  void reopened(double now);
  // Whether the stream of a lost input is to be closed now: it is open and
  // delivered nothing for `lost_after` seconds.
  bool close_due(double now, double lost_after) const {
    return lost_ && stream_open_ && now - opened_at_ >= lost_after;
  }
  void closed() { stream_open_ = false; }
  // A reopening at `now` failed for `reason`: the line to log, when this
  // reason is new.
  std::optional<std::string> reopen_failed(double now, const std::string& reason);

 private:
  void schedule_next(double now);

  bool lost_ = false;
  double retry_seconds_ = FIRST_RETRY_SECONDS;
  double next_reopen_ = 0;
  bool stream_open_ = false;
  double opened_at_ = 0;
  std::string last_failure_;
  int repeats_ = 0;  // failures like the last one told, since it was told
};

}  // namespace korvane
