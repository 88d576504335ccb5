#include "detect/detection_loop.hpp"

#include "alert/alert_task.hpp"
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
constexpr double ALERT_SPACING_SECONDS = 0.2;

}  // namespace

DetectionLoop::DetectionLoop(Program& program)
    : program_(program),
      detector_(program.tones, program.templates),
      last_tone_update_(now_seconds()),
      last_log_heartbeat_(last_tone_update_) {}

void DetectionLoop::pass() {
  try {
    const Settings settings = program_.settings.copy();
    refresh_tones_when_due(settings);
    beat_heart_when_due();
    pause_for(PASS_PAUSE_SECONDS);
    const auto block = program_.capture.record(BLOCK_SECONDS, settings.audio_channel);
    const BlockOutcome outcome = detector_.analyse(block, settings.audio_threshold, settings.tone_offset);
    program_.max_audio_level = outcome.level;
    if (!outcome.hz) return;
    program_.freq = *outcome.hz;
    program_.log.line(format_real(*outcome.hz) + " " + std::to_string(outcome.level) + " " +
                      format_real(now_seconds()));
    start_alerts(outcome.found);
  } catch (const std::exception& failure) {
    program_.log.line(exception_details(failure));
  }
}

void DetectionLoop::refresh_tones_when_due(const Settings& settings) {
  if (!(now_seconds() - last_tone_update_ > settings.update_interval * 60)) return;
  spawn(program_.log, [reload = tone_reload(program_), key = settings.ozl_api_key] { updatetones(reload, key); });
  delete_old_files(program_.log, LOG_FOLDER, AUDIO_FOLDER, now_seconds());
  last_tone_update_ = now_seconds();
}

void DetectionLoop::beat_heart_when_due() {
  if (!(now_seconds() - last_log_heartbeat_ > HEARTBEAT_SECONDS)) return;
  last_log_heartbeat_ = now_seconds();
  write_heartbeat(HEARTBEAT_FILE, last_log_heartbeat_);
}

// Alert tasks start at least 0.2 s apart, in tone file order.
void DetectionLoop::start_alerts(const std::vector<FoundToneSet>& found) {
  for (const auto& tone_set : found) {
    if (now_seconds() - last_alert_time_ < ALERT_SPACING_SECONDS) wait_sec(ALERT_SPACING_SECONDS);
    last_alert_time_ = now_seconds();
    program_.log.line(tone_set.description + " Tone Set Found");
    start_alert_task(program_, tone_set.name);
  }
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
