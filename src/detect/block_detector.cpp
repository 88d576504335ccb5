/*
 * Turns each block into one history entry and a template match. use() picks the detector and
 * clears the history on a change, and analyse() pushes one entry per block, loud or silent, so the
 * history moves on at the block rate.
 */
#include "detect/block_detector.hpp"

#include <algorithm>
#include <cstdlib>

#include "detect/matching.hpp"

namespace korvane {

namespace {

// Each sample is widened to int first, so a sample of -32768 gives a level of 32768 without
// overflowing.
int peak_level(std::span<const std::int16_t> block) {
  int level = 0;
  for (const std::int16_t sample : block) level = std::max(level, std::abs(static_cast<int>(sample)));
  return level;
}

}  // namespace

BlockDetector::BlockDetector(DetectorKind kind) { use(kind); }

void BlockDetector::use(DetectorKind kind) {
  if (kind == this->kind()) return;
  history_ = FrequencyHistory();
  if (kind == DetectorKind::sensitive) {
    known_tones_.emplace(estimator_.band_power().size(), estimator_.hz_per_bin());
  } else {
    known_tones_.reset();
  }
}

BlockOutcome BlockDetector::analyse(std::span<const std::int16_t> block, const ToneSnapshot& tones,
                                    double audio_threshold, double tone_offset) {
  const int level = peak_level(block);
  // Negated this way, a NaN threshold also counts as silence.
  if (!(level > audio_threshold)) {
    if (known_tones_) {
      known_tones_->analyse({}, tones, tone_offset, history_);
    } else {
      history_.push(SILENCE);
    }
    // Nothing is matched on a silent block.
    matched_.clear();
    return {level, std::nullopt, matched_};
  }
  const double hz = estimator_.estimate(block, tone_offset);
  if (known_tones_) {
    known_tones_->analyse(estimator_.band_power(), tones, tone_offset, history_);
  } else {
    history_.push(hz);
  }
  match_templates(tones, history_, matched_);
  return {level, hz, matched_};
}

}  // namespace korvane
