// The detection work on one block of captured audio, shared by the live
// detection loop and the offline scan so that both hear pages the same way:
// the block's level; above the squelch threshold its frequency estimate goes
// into the history and the templates are matched, otherwise silence goes in.
// Starting alerts, printing and timing stay with the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "detect/estimator.hpp"
#include "detect/frequency_history.hpp"
#include "detect/matching.hpp"

namespace korvane {

class ToneTables;
class ToneTemplates;

struct BlockOutcome {
  int level = 0;                  // largest absolute sample value
  std::optional<double> hz;       // the estimate; none for a block at or below the threshold
  const std::vector<FoundToneSet>& found;  // tone sets matched (and disabled) by this block
};

class BlockDetector {
 public:
  BlockDetector(ToneTables& tables, ToneTemplates& templates) : tables_(tables), templates_(templates) {}

  // `found` in the outcome stays valid until the next call.
  BlockOutcome analyse(std::span<const std::int16_t> block, double audio_threshold, double tone_offset);
  // Its spectrum is the last analysed block's.
  const FrequencyEstimator& estimator() const { return estimator_; }

 private:
  ToneTables& tables_;
  ToneTemplates& templates_;
  FrequencyEstimator estimator_;
  FrequencyHistory history_;  // starts as 40 slots of 0
  std::vector<FoundToneSet> found_;
};

}  // namespace korvane
