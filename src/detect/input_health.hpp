// Watching the capture for the faults that silently cost pages: a receiver
// unplugged or switched off (no block above the squelch threshold for a
// while), a squelch stuck open or a carrier on the channel (every block above
// it for a while), and an input driven into clipping (more than 1% of the
// samples of the last minute at full scale). Each alarm is told once when it
// starts and once when it ends. Pure logic: blocks and times come in, the
// alarms' changes come out.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/input_alarm.hpp"

namespace korvane {

struct InputAlarmChange {
  InputAlarm alarm;
  bool started;      // false: it ended
  std::string text;  // the log and status line, without a time
};

struct InputHealthLimits {
  double audio_threshold = 0;
  double silent_minutes = 0;  // 0: not watched
  double stuck_minutes = 0;   // 0: not watched
};

class InputHealth {
 public:
  // Times are seconds of the wall clock; watching starts at `start`.
  explicit InputHealth(double start) : last_above_(start), last_not_above_(start) {}

  // One captured block with its peak level, read at `now`. Returns the
  // alarms that started or ended with it.
  std::vector<InputAlarmChange> observe(std::span<const std::int16_t> block, int level, double now,
                                        const InputHealthLimits& limits);

  bool active(InputAlarm alarm) const { return active_[static_cast<std::size_t>(alarm)]; }

  static constexpr double CLIPPING_WINDOW_SECONDS = 60;
  static constexpr double CLIPPING_SHARE = 0.01;

 private:
  struct BlockCount {
    double time;
    std::size_t clipped;
    std::size_t samples;
  };

  void watch_level(int level, double now, const InputHealthLimits& limits, std::vector<InputAlarmChange>& changes);
  void watch_clipping(std::span<const std::int16_t> block, double now, std::vector<InputAlarmChange>& changes);
  // Whether `alarm` changes to `on`; it is then recorded as changed.
  bool turn(InputAlarm alarm, bool on);

  double last_above_;      // the last block above the threshold
  double last_not_above_;  // the last block at or below it
  std::deque<BlockCount> window_;  // the blocks of the last minute
  std::size_t window_clipped_ = 0;
  std::size_t window_samples_ = 0;
  std::array<bool, INPUT_ALARM_NAMES.size()> active_{};
};

}  // namespace korvane
