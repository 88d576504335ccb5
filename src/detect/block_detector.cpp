#include "detect/block_detector.hpp"

#include <algorithm>
#include <cstdlib>

#include "detect/matching.hpp"

namespace korvane {

namespace {

int peak_level(std::span<const std::int16_t> block) {
  int level = 0;
  for (const std::int16_t sample : block) level = std::max(level, std::abs(static_cast<int>(sample)));
  return level;
}

}  // namespace

BlockOutcome BlockDetector::analyse(std::span<const std::int16_t> block, const ToneSnapshot& tones,
                                    double audio_threshold, double tone_offset) {
  const int level = peak_level(block);
  if (!(level > audio_threshold)) {
    history_.push(SILENCE);
    matched_.clear();
    return {level, std::nullopt, matched_};
  }
  const double hz = estimator_.estimate(block, tone_offset);
  history_.push(hz);
  match_templates(tones, history_, matched_);
  return {level, hz, matched_};
}

}  // namespace korvane
