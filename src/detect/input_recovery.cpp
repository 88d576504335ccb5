/*
 * Flips lost_ on the first missing block or stream report and back on the next block, returning
 * the alarm's start and end. While lost, each reopening, good or failed, doubles the wait to the
 * next one (1, 2, 4, 8, 16, then 30 s). A failure whose reason matches the last one logged is only
 * counted in repeats_, and that count is reported with the next new reason or on recovery.
 */
#include "detect/input_recovery.hpp"

#include <algorithm>

namespace korvane {

std::optional<InputAlarmChange> InputRecovery::block_arrived(double) {
  if (!lost_) return std::nullopt;
  lost_ = false;
  std::string text = "audio input back";
  // repeats_ excludes the failure that was logged, so one logged failure and two repeats read "3
  // times".
  if (repeats_ > 0) text += " (the reopening failed " + std::to_string(repeats_ + 1) + " times: " + last_failure_ + ")";
  last_failure_.clear();
  repeats_ = 0;
  return InputAlarmChange{InputAlarm::input_lost, false, text};
}

std::optional<InputAlarmChange> InputRecovery::input_missing(double now, const std::string& reason) {
  if (lost_) return std::nullopt;
  lost_ = true;
  // The stream open now has been silent for as long as a reopened one may be.
  stream_open_ = true;
  // Minus infinity makes now - opened_at_ infinite, so close_due holds at once and the silent
  // stream is closed before the first reopening.
  opened_at_ = -std::numeric_limits<double>::infinity();
  retry_seconds_ = FIRST_RETRY_SECONDS;
  next_reopen_ = now + retry_seconds_;
  return InputAlarmChange{InputAlarm::input_lost, true, "audio input lost: " + reason};
}

void InputRecovery::schedule_next(double now) {
  retry_seconds_ = std::min(retry_seconds_ * 2, LONGEST_RETRY_SECONDS);
  next_reopen_ = now + retry_seconds_;
}

void InputRecovery::reopened(double now) {
  stream_open_ = true;
  opened_at_ = now;
  schedule_next(now);
}

std::optional<std::string> InputRecovery::reopen_failed(double now, const std::string& reason) {
  stream_open_ = false;
  schedule_next(now);
  if (reason == last_failure_) {
    ++repeats_;
    return std::nullopt;
  }
  std::string line = "reopening the audio input failed: " + reason;
  if (repeats_ > 0) line += " (before that " + std::to_string(repeats_ + 1) + " times: " + last_failure_ + ")";
  last_failure_ = reason;
  repeats_ = 0;
  return line;
}

}  // namespace korvane
