// The detection loop: reads one block per pass, measures its level and,
// above the squelch threshold, estimates its frequency and matches the tone
// sets, starting one alert task per page found; it also drives the periodic
// work (tone refresh, housekeeping, heartbeat). The loop alone owns its
// timers and the frequency history.
#pragma once

#include <string>
#include <vector>

#include "detect/block_detector.hpp"

namespace korvane {

struct Program;
struct Settings;

class DetectionLoop {
 public:
  explicit DetectionLoop(Program& program);

  // One pass. A failure in any step is printed and ends the pass only.
  void pass();

 private:
  void refresh_tones_when_due(const Settings& settings);
  void beat_heart_when_due();
  void start_alerts(const std::vector<FoundToneSet>& found);

  Program& program_;
  BlockDetector detector_;
  double last_tone_update_;
  double last_log_heartbeat_;
  double last_alert_time_ = 0;
};

// Writes the heartbeat once, then runs passes for ever.
[[noreturn]] void start(Program& program);

}  // namespace korvane
