/*
 * Turns each block's level and samples into alarm changes. Silent fires when nothing exceeded the
 * squelch threshold for silent_minutes, stuck when everything did for stuck_minutes, and clipping
 * when more than CLIPPING_SHARE of the last minute's samples sat at full scale. observe runs the
 * level check and then the clipping check on every block. An alarm is reported only on the block
 * where turn flips its state, so the caller gets one start line and one end line, not one per
 * block. The level timestamps and the clipping window persist across calls.
 */
#include "detect/input_health.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/number_format.hpp"

namespace korvane {

namespace {

constexpr int FULL_SCALE = 32767;  // -32768 counts too

std::string minutes(double value) {
  const std::string text = format_real(value);
  // Whole minutes lose their ".0", so "5.0" prints as "5" while "2.5" stays.
  return text.ends_with(".0") ? text.substr(0, text.size() - 2) : text;
}

std::string percent(std::size_t part, std::size_t whole) {
  char text[32];
  // An empty window gives 0.0 rather than a division by zero.
  std::snprintf(text, sizeof text, "%.1f", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

}  // namespace

std::vector<InputAlarmChange> InputHealth::observe(std::span<const std::int16_t> block, int level, double now,
                                                   const InputHealthLimits& limits) {
  std::vector<InputAlarmChange> changes;
  watch_level(level, now, limits, changes);
  watch_clipping(block, now, changes);
  return changes;
}

void InputHealth::watch_level(int level, double now, const InputHealthLimits& limits,
                              std::vector<InputAlarmChange>& changes) {
  (level > limits.audio_threshold ? last_above_ : last_not_above_) = now;
  // A limit of 0 disables its alarm, and setting a limit to 0 while its alarm is active ends the
  // alarm on the next block.
  const bool silent = limits.silent_minutes > 0 && now - last_above_ >= limits.silent_minutes * 60;
  const bool stuck = limits.stuck_minutes > 0 && now - last_not_above_ >= limits.stuck_minutes * 60;
  if (turn(InputAlarm::silent, silent)) {
    changes.push_back({InputAlarm::silent, silent,
                       silent ? "input silent: no audio above the squelch threshold for " +
                                    minutes(limits.silent_minutes) +
                                    " min - check the receiver, its cable and the input device"
                              : "input silent ended"});
  }
  if (turn(InputAlarm::stuck, stuck)) {
    changes.push_back({InputAlarm::stuck, stuck,
                       stuck ? "input stuck: audio above the squelch threshold without a pause for " +
                                   minutes(limits.stuck_minutes) + " min - squelch open or a carrier on the channel"
                             : "input stuck ended"});
  }
}

void InputHealth::watch_clipping(std::span<const std::int16_t> block, double now,
                                 std::vector<InputAlarmChange>& changes) {
  const auto at_full_scale = [](std::int16_t sample) { return std::abs(static_cast<int>(sample)) >= FULL_SCALE; };
  const auto clipped = static_cast<std::size_t>(std::count_if(block.begin(), block.end(), at_full_scale));
  window_.push_back({now, clipped, block.size()});
  window_clipped_ += clipped;
  window_samples_ += block.size();
  // The window holds the blocks of the last minute; the share is judged only
  // once a whole minute has been seen.
  bool full_minute = false;
  // The newest block always stays, and blocks at least CLIPPING_WINDOW_SECONDS old are dropped;
  // only such a drop shows that a whole window has been seen.
  while (window_.size() > 1 && now - window_.front().time >= CLIPPING_WINDOW_SECONDS) {
    window_clipped_ -= window_.front().clipped;
    window_samples_ -= window_.front().samples;
    window_.pop_front();
    full_minute = true;
  }
  // The share is not judged before the first whole window, except while clipping is active, so
  // that the alarm can still end.
  if (!full_minute && !active(InputAlarm::clipping)) return;
  const bool clipping = static_cast<double>(window_clipped_) > CLIPPING_SHARE * static_cast<double>(window_samples_);
  if (!turn(InputAlarm::clipping, clipping)) return;
  const std::string share = percent(window_clipped_, window_samples_);
  const std::string measured = share + "% of the samples of the last minute at full scale";
  changes.push_back({InputAlarm::clipping, clipping,
                     clipping ? "input clipping: " + measured + " - turn the receiver's audio down"
                              : "input clipping ended: " + measured});
}

bool InputHealth::turn(InputAlarm alarm, bool on) {
  bool& active = active_[static_cast<std::size_t>(alarm)];
  // Returns true only on a change, so a steady state produces no further lines.
  if (active == on) return false;
  active = on;
  return true;
}

}  // namespace korvane
