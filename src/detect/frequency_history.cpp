#include "detect/frequency_history.hpp"

namespace korvane {

void FrequencyHistory::push(double hz) {
  values_[next_] = hz;
  values_[next_ + HISTORY_SLOTS] = hz;
  next_ = (next_ + 1) % HISTORY_SLOTS;
}

}  // namespace korvane
