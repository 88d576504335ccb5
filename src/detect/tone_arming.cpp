/*
 * Keeps, under its own mutex, the section names disabled within the newest tone snapshot
 * generation seen so far. Each operation except armed first goes through follow, which makes
 * callers holding an older snapshot change nothing and clears every disabled name when a newer
 * snapshot arrives. take_armed turns matched positions into found tone sets and disables each one
 * in the same hold of the lock.
 */
#include "detect/tone_arming.hpp"

#include <algorithm>

#include "tones/tone_snapshot.hpp"

namespace korvane {

bool ToneArming::follow(const ToneSnapshot& tones) {
  // A caller holding an older snapshot changes nothing and gets false.
  if (tones.generation() < generation_) return false;
  if (tones.generation() > generation_) {
    generation_ = tones.generation();
    disabled_.clear();
  }
  return true;
}

bool ToneArming::disabled(std::string_view name) const {
  return std::find(disabled_.begin(), disabled_.end(), name) != disabled_.end();
}

void ToneArming::take_armed(const ToneSnapshot& tones, std::span<const std::size_t> matched,
                            std::vector<FoundToneSet>& found) {
  found.clear();
  if (matched.empty()) return;
  std::lock_guard hold(lock_);
  if (!follow(tones)) return;
  for (const std::size_t position : matched) {
    const std::string& name = tones.tone_sets()[position].name;
    // This also skips a name that appears twice in matched, because its first occurrence was just
    // disabled.
    if (disabled(name)) continue;
    disabled_.push_back(name);
    found.push_back({name, tones.tone_sets()[position].Description});
  }
}

void ToneArming::disable(const ToneSnapshot& tones, std::string_view name) {
  // The name is checked before the lock is taken, because the snapshot alone can answer it.
  if (!tones.position(name)) return;
  std::lock_guard hold(lock_);
  if (follow(tones) && !disabled(name)) disabled_.emplace_back(name);
}

void ToneArming::rearm(const ToneSnapshot& tones, std::string_view name) {
  std::lock_guard hold(lock_);
  if (follow(tones)) std::erase(disabled_, name);
}

bool ToneArming::armed(const ToneSnapshot& tones, std::string_view name) const {
  if (!tones.position(name)) return false;
  std::lock_guard hold(lock_);
  // A snapshot newer than the names held has every tone set armed.
  return tones.generation() > generation_ || !disabled(name);
}

}  // namespace korvane
