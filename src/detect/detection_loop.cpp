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

namespace korvane {

namespace {

constexpr double PASS_PAUSE_SECONDS = 0.1;
constexpr double BLOCK_SECONDS = 0.2;  // one buffer of 2048 frames
constexpr double HEARTBEAT_SECONDS = 60;

int peak_level(const std::vector<std::int16_t>& block) {
  int level = 0;
  for (const std::int16_t sample : block) level = std::max(level, std::abs(static_cast<int>(sample)));
  return level;
}

}  // namespace

DetectionLoop::DetectionLoop(Program& program)
    : program_(program), last_tone_update_(now_seconds()), last_log_heartbeat_(last_tone_update_) {}

void DetectionLoop::pass() {
  try {
    refresh_tones_when_due();
    beat_heart_when_due();
    pause_for(PASS_PAUSE_SECONDS);
    const Settings settings = program_.settings.copy();
    const auto block = program_.capture.record(BLOCK_SECONDS, settings.audio_channel);
    const int level = peak_level(block);
    program_.max_audio_level = level;
    if (level > settings.audio_threshold) analyse_block(block, level, settings.tone_offset);
  } catch (const std::exception& failure) {
    program_.log.line(exception_details(failure));
  }
}

void DetectionLoop::refresh_tones_when_due() {
  const double interval_seconds = program_.settings.copy().update_interval * 60;
  if (!(now_seconds() - last_tone_update_ > interval_seconds)) return;
  // The periodic tone refresh task starts here once tone tables exist.
  delete_old_files(program_.log, LOG_FOLDER, AUDIO_FOLDER, now_seconds());
  last_tone_update_ = now_seconds();
}

void DetectionLoop::beat_heart_when_due() {
  if (!(now_seconds() - last_log_heartbeat_ > HEARTBEAT_SECONDS)) return;
  last_log_heartbeat_ = now_seconds();
  write_heartbeat(HEARTBEAT_FILE, last_log_heartbeat_);
}

void DetectionLoop::analyse_block(const std::vector<std::int16_t>& block, int level, double tone_offset) {
  const double frequency = estimator_.estimate(block, tone_offset);
  program_.freq = frequency;
  program_.log.line(format_real(frequency) + " " + std::to_string(level) + " " + format_real(now_seconds()));
}

void start(Program& program) {
  try {
    write_heartbeat(HEARTBEAT_FILE, now_seconds());
  } catch (const std::exception& failure) {
    program.log.line(exception_details(failure));
  }
  DetectionLoop loop(program);
  for (;;) loop.pass();
}

}  // namespace korvane
