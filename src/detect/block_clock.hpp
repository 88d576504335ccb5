// When each captured block was on the air. The audio system tells when a
// block reached us and how long before that its last frame was captured, as
// far as the host's buffer knows. That is right while the capture keeps up;
// after a stall the sound server may hold far more audio than the host's
// buffer shows, and the blocks then arrive back to back. So a block's time is
// counted on from the block before it (the audio is continuous), and set
// anew from what the host says only when the two disagree while blocks
// arrive at the pace they are captured (audio was lost, or the sound card's
// clock drifted from the wall clock), when the host reports audio lost, and
// for the first block. Pure: no I/O, no clock of its own.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace korvane {

class BlockClock {
 public:
  // `block_seconds`: the length of one block.
  explicit BlockClock(double block_seconds);

  // The wall-clock time of the last frame of the block that arrived at
  // `arrived`; `host_delay` is how long before `arrived` that frame was
  // captured according to the host (0 when it cannot tell); `overflowed`: the
  // host lost audio before this block. Never later than `arrived`, and
  // always later than the block before.
  double stamp(double arrived, double host_delay, bool overflowed);

  // How far apart the host's and the counted time may be before a block
  // arriving at capture pace is timed by the host's.
  static constexpr double TOLERANCE_SECONDS = 0.1;
  // Arrivals looked back over to tell capture pace from a backlog or a stall.
  static constexpr std::size_t PACE_BLOCKS = 16;

 private:
  bool arriving_at_capture_pace(double arrived);

  double block_seconds_;
  std::optional<double> last_end_;
  std::array<double, PACE_BLOCKS> arrivals_{};  // a ring of the latest arrival times
  std::size_t arrivals_seen_ = 0;
};

}  // namespace korvane
