// The detection loop: reads the capture timeline one block per pass, in
// order, measures each block's level and, above the squelch threshold,
// estimates its frequency and matches the tone sets, starting one alert task
// per page found with the time the page was on the air; it also drives the
// periodic work (tone refresh, housekeeping, heartbeat), watches the input's
// health, notices a lost input and reopens it, and logs the pages it hears
// that no tone set has. The loop alone owns its
// place in the timeline, its timers, the frequency history and the input's
// alarms. What it starts (alert tasks, the tone refresh, reopening the
// input) reaches it as callbacks, so the loop knows no module above it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/tasks.hpp"
#include "detect/block_detector.hpp"
#include "detect/capture_timeline.hpp"
#include "detect/input_health.hpp"
#include "detect/input_recovery.hpp"
#include "detect/tone_arming.hpp"
#include "detect/unknown_pages.hpp"

namespace korvane {

class Capture;
class Logger;
class SharedSettings;
class ToneSnapshot;
class ToneTables;
struct Settings;

// The spectrum of the last analysed block, in dB of full scale, for the
// operator checking a receiver's tones.
struct Spectrum {
  double first_hz = 0;
  double hz_per_bin = 0;
  std::vector<float> levels;  // one per bin from first_hz up
};

// Written by the loop with every block, read by the GUI at any time.
struct LiveReadings {
  std::atomic<double> freq{0};             // Hz, the last analysed block's estimate
  std::atomic<int> max_audio_level{0};     // the last block's peak

  // The loop only copies the block's band power; the decibels are worked
  // out by whoever asks for them, off the loop.
  void store_spectrum(const FrequencyEstimator& estimator);
  // None before the first analysed block.
  std::optional<Spectrum> spectrum() const;

 private:
  mutable std::mutex spectrum_lock_;
  std::vector<double> band_power_;  // empty before the first analysed block
  double hz_per_bin_ = 0;
  double full_scale_power_ = 1;
};

// Where a page was heard: when the block that completed it was on the air
// (the page's alert time) and the block after it, where its recording starts.
struct PageHeard {
  double captured_end = 0;
  std::uint64_t next_block = 0;
};

struct LoopContext {
  SharedSettings& settings;
  Logger& log;
  Capture& capture;
  ToneTables& tones;
  ToneArming& arming;
  LiveReadings& readings;
  // Starts the periodic tone refresh as a task; gets the API key the pass read.
  std::function<void(const std::string& ozl_api_key)> start_tone_refresh;
  // Starts the alert task of one matched tone set (its section name).
  std::function<void(const std::string& toneset, const PageHeard& page)> start_alert;
  // Reopens the capture on the input device, found afresh. Fails with
  // AudioError.
  std::function<void()> reopen_input;
  // Called once per pass after its block was read: starts the check of the
  // other instances on the channel when one is due. Empty without them.
  std::function<void()> check_instances_when_due;
  // After each block read: the capture delivers. Empty: nobody asks.
  std::function<void()> block_read;
  // An input alarm started or ended; the loop has logged it and shown it on
  // the status lines already. Empty: nothing more is done.
  std::function<void(const InputAlarmChange&)> input_alarm_changed;
  // A page no tone set has was heard; the loop has logged it and shown it
  // on the status lines already. Empty: nothing more is done.
  std::function<void(const UnknownPage&)> unknown_page_heard = {};
  // The file names in ./audio that housekeeping must keep because a notice
  // waiting in the outbox still names them. Empty: none.
  std::function<std::set<std::string>()> recordings_in_use = {};
  // The wall clock; tests move their own.
  std::function<double()> now = now_seconds;
  // The pause of a pass that waits for the capture; tests count them.
  std::function<void(double seconds)> pause = pause_for;
  // How long a pass waits for its block before the input counts as lost;
  // tests shorten it.
  double lost_after_seconds = InputRecovery::LOST_AFTER_SECONDS;
};

class DetectionLoop {
 public:
  // The timers start at the clock's present moment.
  explicit DetectionLoop(LoopContext context);

  // One pass. A failure in any step is printed and ends the pass only.
  void pass();

 private:
  void refresh_tones_when_due(const Settings& settings);
  void follow_detector_setting(const Settings& settings);
  void beat_heart_when_due();
  bool next_block();
  void input_missing();
  void start_alerts(const std::vector<FoundToneSet>& found);
  void watch_input(std::span<const std::int16_t> block, int level, const Settings& settings);
  void watch_for_unknown_page(std::optional<double> hz, const ToneSnapshot& tones);
  void announce(const InputAlarmChange& change);

  LoopContext context_;
  BlockDetector detector_;
  std::string refused_detector_;     // the last detector setting that named none, said once
  std::vector<FoundToneSet> found_;  // this pass's pages; keeps its capacity
  InputHealth health_;
  InputRecovery recovery_;
  UnknownPageWatcher unknown_pages_;
  std::uint64_t position_ = 0;  // the next block to read: the loop hears all the capture heard
  TimelineBlock block_;     // the block of this pass
  double last_tone_update_;
  double last_log_heartbeat_;
  double last_alert_time_ = 0;
};

// Writes the heartbeat once, then runs passes for ever.
[[noreturn]] void run_detection_loop(LoopContext context);

}  // namespace korvane
