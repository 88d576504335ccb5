#include "detect/detection_loop.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/housekeeping.hpp"
#include "core/log.hpp"
#include "core/number_format.hpp"
#include "core/operator_screen.hpp"
#include "core/paths.hpp"
#include "core/quoted_text.hpp"
#include "core/tasks.hpp"
#include "detect/capture.hpp"
#include "tones/tone_tables.hpp"

namespace korvane {

namespace {

constexpr double PASS_PAUSE_SECONDS = 0.1;
constexpr double HEARTBEAT_SECONDS = 60;
constexpr double ALERT_SPACING_SECONDS = 0.2;
// How long a pass waits for its block while the input is lost, so that
// reopenings come when they are due.
constexpr double LOST_POLL_SECONDS = 0.5;

std::chrono::milliseconds in_milliseconds(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// "2", "0.5": a number of seconds as a person writes it.
std::string short_number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

void LiveReadings::store_spectrum(const FrequencyEstimator& estimator) {
  const std::span<const double> power = estimator.band_power();
  const std::lock_guard hold(spectrum_lock_);
  band_power_.assign(power.begin(), power.end());  // the same size each time: no allocation after the first
  hz_per_bin_ = estimator.hz_per_bin();
  full_scale_power_ = estimator.full_scale_power();
}

std::optional<Spectrum> LiveReadings::spectrum() const {
  const std::lock_guard hold(spectrum_lock_);
  if (band_power_.empty()) return std::nullopt;
  Spectrum measured{.first_hz = hz_per_bin_ * LOWEST_BIN, .hz_per_bin = hz_per_bin_, .levels = {}};
  measured.levels.reserve(band_power_.size());
  // 1e-12 of full scale (-120 dB) stands for silence, which has no logarithm.
  for (const double bin : band_power_) {
    measured.levels.push_back(static_cast<float>(10 * std::log10(std::max(bin / full_scale_power_, 1e-12))));
  }
  return measured;
}

DetectionLoop::DetectionLoop(LoopContext context)
    : context_(std::move(context)),
      health_(context_.now()),
      unknown_pages_(context_.capture.timeline().block_seconds()),
      last_tone_update_(context_.now()),
      last_log_heartbeat_(last_tone_update_) {}

// A change of detector takes effect at the next block, with a fresh history.
// A word that names no detector is said once and leaves the standard one.
void DetectionLoop::follow_detector_setting(const Settings& settings) {
  const auto named = detector_named(settings.detector);
  if (!named && settings.detector != refused_detector_) {
    refused_detector_ = settings.detector;
    context_.log.line("detector = " + quoted_text(settings.detector) +
                      " is neither standard nor sensitive: the standard detector listens");
  }
  const DetectorKind kind = named.value_or(DetectorKind::standard);
  if (kind == detector_.kind()) return;
  detector_.use(kind);
  context_.log.line("Detector: " + std::string(detector_name(kind)));
}

void DetectionLoop::pass() {
  try {
    const Settings settings = context_.settings.copy();
    refresh_tones_when_due(settings);
    beat_heart_when_due();
    // Audio that waits in the timeline (after a stall) is worked off at
    // once, so its pages are not found later still.
    if (position_ >= context_.capture.timeline().next_sequence()) context_.pause(PASS_PAUSE_SECONDS);
    if (!next_block()) return;
    const AudioChannel channel = audio_channel_named(settings.audio_channel);
    context_.capture.follow_channel_setting(channel);
    const auto block = block_channel(block_, channel);
    if (context_.block_read) context_.block_read();
    if (context_.check_instances_when_due) context_.check_instances_when_due();
    const auto tones = context_.tones.current();
    follow_detector_setting(settings);
    const BlockOutcome outcome = detector_.analyse(block, *tones, settings.audio_threshold, settings.tone_offset);
    context_.arming.take_armed(*tones, outcome.matched, found_);
    context_.readings.max_audio_level = outcome.level;
    watch_input(block, outcome.level, settings);
    watch_for_unknown_page(outcome.hz, *tones);
    if (!outcome.hz) return;
    context_.readings.freq = *outcome.hz;
    context_.readings.store_spectrum(detector_.estimator());
    context_.log.line(format_real(*outcome.hz) + " " + std::to_string(outcome.level) + " " +
                      format_real(context_.now()));
    start_alerts(found_);
  } catch (const std::exception& failure) {
    context_.log.line(exception_details(failure));
  }
}

// The next block of the timeline into block_; false when there is none to
// analyse in this pass.
bool DetectionLoop::next_block() {
  const double lost_after = context_.lost_after_seconds;
  const double wait = recovery_.lost() ? std::min(LOST_POLL_SECONDS, lost_after) : lost_after;
  const TimelineReadResult read = context_.capture.timeline().read(position_, in_milliseconds(wait), block_);
  switch (read.outcome) {
    case TimelineRead::block:
      ++position_;
      if (const auto back = recovery_.block_arrived(context_.now())) announce(*back);
      return true;
    case TimelineRead::dropped: {
      const double lost = static_cast<double>(read.oldest - position_) * context_.capture.timeline().block_seconds();
      context_.log.line("the detection loop fell behind the capture: " + format_real(lost) +
                        " s of audio were no longer kept and went unheard; it goes on with the oldest audio kept");
      position_ = read.oldest;
      return false;
    }
    case TimelineRead::timed_out:
      input_missing();
      return false;
  }
  return false;
}

// No block came in time: the input is lost (said once), its silent stream
// closed and reopened when that is due.
void DetectionLoop::input_missing() {
  const std::string problem = context_.capture.problem();
  const double now = context_.now();
  const std::string reason = problem.empty() ? "no audio for " + short_number(context_.lost_after_seconds) + " s" : problem;
  if (const auto lost = recovery_.input_missing(now, reason)) announce(*lost);
  if (!recovery_.reopen_due(now)) {
    if (recovery_.close_due(now, context_.lost_after_seconds)) {
      context_.capture.close_stream();
      recovery_.closed();
    }
    return;
  }
  try {
    context_.reopen_input();
    recovery_.reopened(now);
  } catch (const std::exception& failure) {
    if (const auto line = recovery_.reopen_failed(now, failure.what())) context_.log.line(*line);
  }
}

void DetectionLoop::refresh_tones_when_due(const Settings& settings) {
  if (!(context_.now() - last_tone_update_ > settings.update_interval * 60)) return;
  // Set before the work: a refresh or housekeeping step that fails must not
  // make every following pass due.
  last_tone_update_ = context_.now();
  context_.start_tone_refresh(settings.ozl_api_key);
  delete_old_files(context_.log, LOG_FOLDER, AUDIO_FOLDER, context_.now(),
                   context_.recordings_in_use ? context_.recordings_in_use() : std::set<std::string>{});
}

void DetectionLoop::beat_heart_when_due() {
  if (!(context_.now() - last_log_heartbeat_ > HEARTBEAT_SECONDS)) return;
  last_log_heartbeat_ = context_.now();
  write_heartbeat(HEARTBEAT_FILE, last_log_heartbeat_);
}

// Logged and shown only: an unknown page starts nothing.
void DetectionLoop::watch_for_unknown_page(std::optional<double> hz, const ToneSnapshot& tones) {
  const bool one_tone = hz && detector_.estimator().peak_share() >= ONE_TONE_SHARE;
  const std::optional<UnknownPage> page = unknown_pages_.observe(
      {.sequence = block_.sequence, .end = block_.captured_end, .tone_hz = one_tone ? hz : std::nullopt}, tones);
  if (!page) return;
  const std::string text = unknown_page_text(*page);
  context_.log.line(text);
  write_status_line(context_.log, text + "\n");
  if (context_.unknown_page_heard) context_.unknown_page_heard(*page);
}

void DetectionLoop::watch_input(std::span<const std::int16_t> block, int level, const Settings& settings) {
  const InputHealthLimits limits{.audio_threshold = settings.audio_threshold,
                                 .silent_minutes = settings.silent_minutes,
                                 .stuck_minutes = settings.stuck_minutes};
  for (const InputAlarmChange& change : health_.observe(block, level, context_.now(), limits)) announce(change);
}

void DetectionLoop::announce(const InputAlarmChange& change) {
  const std::string line = change.text + " at " + display_time(context_.now());
  context_.log.line(line);
  write_status_line(context_.log, line + "\n");
  if (context_.input_alarm_changed) context_.input_alarm_changed(change);
}

// Alert tasks start at least 0.2 s apart, in tone file order; each gets
// the time its page was on the air and where its recording starts.
void DetectionLoop::start_alerts(const std::vector<FoundToneSet>& found) {
  const PageHeard page{.captured_end = block_.captured_end, .next_block = block_.sequence + 1};
  for (const auto& tone_set : found) {
    if (context_.now() - last_alert_time_ < ALERT_SPACING_SECONDS) wait_sec(ALERT_SPACING_SECONDS);
    last_alert_time_ = context_.now();
    context_.log.line(tone_set.description + " Tone Set Found");
    context_.start_alert(tone_set.name, page);
  }
}

void run_detection_loop(LoopContext context) {
  try {
    write_heartbeat(HEARTBEAT_FILE, context.now());
  } catch (const std::exception& failure) {
    context.log.line(exception_details(failure));
  }
  DetectionLoop loop(std::move(context));
  for (;;) loop.pass();
}

}  // namespace korvane
