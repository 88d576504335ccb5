#include "detect/block_clock.hpp"

#include <algorithm>
#include <cmath>

namespace korvane {

BlockClock::BlockClock(double block_seconds) : block_seconds_(block_seconds) {}

// The latest PACE_BLOCKS arrivals spread over about as long as their audio
// lasts: neither a backlog worked off (far quicker) nor a stall among them
// (far slower). Bursts of a few blocks even out over the span.
bool BlockClock::arriving_at_capture_pace(double arrived) {
  const std::size_t slot = arrivals_seen_ % PACE_BLOCKS;
  const double oldest = arrivals_[slot];  // PACE_BLOCKS arrivals ago, once that many were seen
  arrivals_[slot] = arrived;
  ++arrivals_seen_;
  if (arrivals_seen_ <= PACE_BLOCKS) return false;
  const double span = arrived - oldest;
  const double audio = static_cast<double>(PACE_BLOCKS) * block_seconds_;
  return span > 0.75 * audio && span < 1.5 * audio;
}

double BlockClock::stamp(double arrived, double host_delay, bool overflowed) {
  const double by_host = arrived - std::max(host_delay, 0.0);
  const bool at_pace = arriving_at_capture_pace(arrived);
  double end = by_host;
  if (last_end_ && !overflowed) {
    const double counted = *last_end_ + block_seconds_;
    const bool host_disagrees = std::abs(counted - by_host) > TOLERANCE_SECONDS;
    end = at_pace && host_disagrees ? by_host : counted;
  }
  end = std::min(end, arrived);
  // Blocks follow one another; a host time that goes back is jitter.
  if (last_end_) end = std::max(end, *last_end_ + block_seconds_ / 2);
  last_end_ = end;
  return end;
}

}  // namespace korvane
