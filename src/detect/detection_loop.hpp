// The detection loop: reads one block per pass, measures its level and,
// above the squelch threshold, estimates its frequency; it also drives the
// periodic work (tone refresh, housekeeping, heartbeat). The loop alone owns
// its timers and the estimator.
#pragma once

#include <cstdint>
#include <vector>

#include "detect/estimator.hpp"

namespace korvane {

struct Program;

class DetectionLoop {
 public:
  explicit DetectionLoop(Program& program);

  // One pass. A failure in any step is printed and ends the pass only.
  void pass();

 private:
  void refresh_tones_when_due();
  void beat_heart_when_due();
  void analyse_block(const std::vector<std::int16_t>& block, int level, double tone_offset);

  Program& program_;
  FrequencyEstimator estimator_;
  double last_tone_update_;
  double last_log_heartbeat_;
};

// Writes the heartbeat once, then runs passes for ever.
[[noreturn]] void start(Program& program);

}  // namespace korvane
