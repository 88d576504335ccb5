/*
 * Writes each value to both copies of the doubled ring, keeping slots() one contiguous run.
 */
#include "detect/frequency_history.hpp"

namespace korvane {

void FrequencyHistory::push(double hz) {
  values_[next_] = hz;
  values_[next_ + HISTORY_SLOTS] = hz;
  next_ = (next_ + 1) % HISTORY_SLOTS;
}

void FrequencyHistory::replace(std::size_t age, double hz) {
  // With next_ 0 and age 0, this gives slot 39, the newest push.
  const std::size_t slot = (next_ + 2 * HISTORY_SLOTS - 1 - age % HISTORY_SLOTS) % HISTORY_SLOTS;
  values_[slot] = hz;
  values_[slot + HISTORY_SLOTS] = hz;
}

}  // namespace korvane
