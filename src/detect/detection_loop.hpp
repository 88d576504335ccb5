// The detection loop: reads one block per pass, measures its level and,
// above the squelch threshold, estimates its frequency and matches the tone
// sets, starting one alert task per page found; it also drives the periodic
// work (tone refresh, housekeeping, heartbeat) and watches the input's
// health. The loop alone owns its timers, the frequency history and the
// input's alarms. What it starts (alert tasks, the tone
// refresh) reaches it as callbacks, so the loop knows no module above it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "detect/block_detector.hpp"
#include "detect/input_health.hpp"

namespace korvane {

class Capture;
class Logger;
class SharedSettings;
class ToneTables;
class ToneTemplates;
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

struct LoopContext {
  SharedSettings& settings;
  Logger& log;
  Capture& capture;
  ToneTables& tones;
  ToneTemplates& templates;
  LiveReadings& readings;
  // Starts the periodic tone refresh as a task; gets the API key the pass read.
  std::function<void(const std::string& ozl_api_key)> start_tone_refresh;
  // Starts the alert task of one matched tone set (its section name).
  std::function<void(const std::string& toneset)> start_alert;
  // Called once per pass after its block was read: starts the check of the
  // other instances on the channel when one is due. Empty without them.
  std::function<void()> check_instances_when_due;
  // After each block read: the capture delivers. Empty: nobody asks.
  std::function<void()> block_read;
  // An input alarm started or ended; the loop has logged it and shown it on
  // the status lines already. Empty: nothing more is done.
  std::function<void(const InputAlarmChange&)> input_alarm_changed;
  // The wall clock; tests move their own.
  std::function<double()> now = now_seconds;
};

class DetectionLoop {
 public:
  // The timers start at the clock's present moment.
  explicit DetectionLoop(LoopContext context);

  // One pass. A failure in any step is printed and ends the pass only.
  void pass();

 private:
  void refresh_tones_when_due(const Settings& settings);
  void beat_heart_when_due();
  void start_alerts(const std::vector<FoundToneSet>& found);
  void watch_input(std::span<const std::int16_t> block, int level, const Settings& settings);

  LoopContext context_;
  BlockDetector detector_;
  InputHealth health_;
  double last_tone_update_;
  double last_log_heartbeat_;
  double last_alert_time_ = 0;
};

// Writes the heartbeat once, then runs passes for ever.
[[noreturn]] void start(LoopContext context);

}  // namespace korvane
