#include "detect/detection_loop.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/housekeeping.hpp"
#include "core/number_format.hpp"
#include "core/paths.hpp"
#include "core/program.hpp"
#include "core/tasks.hpp"
#include "detect/estimator.hpp"

namespace korvane {

namespace {

constexpr double PASS_PAUSE_SECONDS = 0.1;
constexpr double BLOCK_SECONDS = 0.2;  // one buffer of 2048 frames
constexpr double HEARTBEAT_SECONDS = 60;

// Timers of the loop, which it alone owns.
struct LoopTimers {
  double last_tone_update;
  double last_log_heartbeat;
};

int peak_level(const std::vector<std::int16_t>& block) {
  int level = 0;
  for (const std::int16_t sample : block) level = std::max(level, std::abs(static_cast<int>(sample)));
  return level;
}

void refresh_tones_when_due(Program& program, LoopTimers& timers, const Settings& settings) {
  if (!(now_seconds() - timers.last_tone_update > settings.update_interval * 60)) return;
  // The periodic tone refresh task starts here once tone tables exist.
  delete_old_files(program.log, LOG_FOLDER, AUDIO_FOLDER, now_seconds());
  timers.last_tone_update = now_seconds();
}

void beat_heart_when_due(LoopTimers& timers) {
  if (!(now_seconds() - timers.last_log_heartbeat > HEARTBEAT_SECONDS)) return;
  timers.last_log_heartbeat = now_seconds();
  write_heartbeat(HEARTBEAT_FILE, timers.last_log_heartbeat);
}

void analyse_block(Program& program, FrequencyEstimator& estimator, const std::vector<std::int16_t>& block,
                   int level, const Settings& settings) {
  const double frequency = estimator.estimate(block, settings.tone_offset);
  program.freq = frequency;
  program.log.line(format_real(frequency) + " " + std::to_string(level) + " " + format_real(now_seconds()));
}

// One pass; a failure in any step ends the pass only.
void run_pass(Program& program, FrequencyEstimator& estimator, LoopTimers& timers) {
  try {
    const Settings settings = program.settings.copy();
    refresh_tones_when_due(program, timers, settings);
    beat_heart_when_due(timers);
    pause_for(PASS_PAUSE_SECONDS);
    const auto block = program.capture.record(BLOCK_SECONDS, settings.audio_channel);
    const int level = peak_level(block);
    program.max_audio_level = level;
    if (level > settings.audio_threshold) analyse_block(program, estimator, block, level, settings);
  } catch (const std::exception& failure) {
    program.log.line(exception_details(failure));
  }
}

}  // namespace

void start(Program& program) {
  const double started = now_seconds();
  try {
    write_heartbeat(HEARTBEAT_FILE, started);
  } catch (const std::exception& failure) {
    program.log.line(exception_details(failure));
  }
  LoopTimers timers{started, started};
  FrequencyEstimator estimator;
  for (;;) run_pass(program, estimator, timers);
}

}  // namespace korvane
