// The detection work on one block of captured audio, shared by the live
// detection loop and the offline scan so that both hear pages the same way:
// the block's level; above the squelch threshold its frequency estimate goes
// into the history and the history is matched against the templates of the
// tone snapshot given, otherwise silence goes in. A pure object like the
// estimator: it owns its history and shares nothing, so any snapshot can be
// matched. Which matches start an alert (tone_arming.hpp), printing and
// timing stay with the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "detect/detector_kind.hpp"
#include "detect/estimator.hpp"
#include "detect/frequency_history.hpp"
#include "detect/known_tones.hpp"

namespace korvane {

class ToneSnapshot;

struct BlockOutcome {
  int level = 0;  // largest absolute sample value
  // The standard estimate, whichever detector decides; none for a block at
  // or below the threshold.
  std::optional<double> hz;
  // Positions in the snapshot of the tone sets whose templates the history
  // now fits, in file order, armed or not.
  const std::vector<std::size_t>& matched;
};

class BlockDetector {
 public:
  explicit BlockDetector(DetectorKind kind = DetectorKind::standard);

  // `matched` in the outcome stays valid until the next call.
  BlockOutcome analyse(std::span<const std::int16_t> block, const ToneSnapshot& tones, double audio_threshold,
                       double tone_offset);
  DetectorKind kind() const { return known_tones_ ? DetectorKind::sensitive : DetectorKind::standard; }
  // Another detector from the next block on, with a fresh history.
  void use(DetectorKind kind);
  // Its spectrum is the last analysed block's.
  const FrequencyEstimator& estimator() const { return estimator_; }

 private:
  FrequencyEstimator estimator_;
  FrequencyHistory history_;                      // starts as 40 slots of 0
  std::optional<KnownToneDetector> known_tones_;  // the sensitive detector's, which then fills the history
  std::vector<std::size_t> matched_;
};

}  // namespace korvane
