#include "detect/block_clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace korvane {
namespace {

constexpr double BLOCK = 2048.0 / 11025;  // 0.186 s
constexpr double START = 1'800'000'000;

// One block as the audio system hands it over: when it arrived, how long
// before that the host says its last frame was captured, when its last frame
// truly was on the air, and whether the host lost audio before it.
struct Arrival {
  double arrived;
  double host_delay;
  double truly_ended;
  bool overflowed = false;
};

std::vector<double> stamps_of(const std::vector<Arrival>& arrivals) {
  BlockClock clock(BLOCK);
  std::vector<double> stamps;
  for (const Arrival& a : arrivals) stamps.push_back(clock.stamp(a.arrived, a.host_delay, a.overflowed));
  return stamps;
}

double worst_error(const std::vector<Arrival>& arrivals, std::size_t from = 0) {
  const std::vector<double> stamps = stamps_of(arrivals);
  double worst = 0;
  for (std::size_t i = from; i < arrivals.size(); ++i) worst = std::max(worst, std::abs(stamps[i] - arrivals[i].truly_ended));
  return worst;
}

// `blocks` blocks captured back to back from `first_end` on, each arriving
// `latency` after its capture with the host telling `host_delay`.
void live(std::vector<Arrival>& arrivals, double first_end, int blocks, double latency, double host_delay,
          double card_seconds = BLOCK) {
  for (int b = 0; b < blocks; ++b) {
    const double ended = first_end + b * card_seconds;
    arrivals.push_back({ended + latency, host_delay, ended});
  }
}

TEST(BlockClock, LiveBlocksAreTimedByTheHostFromTheFirstOn) {
  std::vector<Arrival> arrivals;
  live(arrivals, START, 200, 0.05, 0.05);
  EXPECT_LT(worst_error(arrivals), 0.001);
}

TEST(BlockClock, AfterAStallTheBacklogKeepsTheTimesItWasCapturedAt) {
  // The process stops for 30 s; the sound server keeps what is captured
  // meanwhile and hands it over at once when the process goes on, while the
  // host's own buffer shows at most 0.4 s of it.
  std::vector<Arrival> arrivals;
  live(arrivals, START, 50, 0.02, 0.02);
  const double resumed = START + 50 * BLOCK + 30;
  const auto backlog = static_cast<int>(30 / BLOCK);
  for (int b = 0; b < backlog; ++b) {
    const double ended = START + (50 + b) * BLOCK;
    arrivals.push_back({resumed + b * 0.001, 0.4, ended});
  }
  live(arrivals, START + (50 + backlog) * BLOCK, 100, 0.02, 0.02);
  EXPECT_LT(worst_error(arrivals), 0.05);
}

TEST(BlockClock, AudioLostWhileLiveIsNoticedOnceBlocksArriveAtCapturePace) {
  std::vector<Arrival> arrivals;
  live(arrivals, START, 50, 0.02, 0.02);
  // 5 s of audio never reach us; then blocks arrive live again.
  live(arrivals, START + 50 * BLOCK + 5, 100, 0.02, 0.02);
  const std::size_t settled = 50 + BlockClock::PACE_BLOCKS + 1;
  EXPECT_LT(worst_error(arrivals, settled), 0.001);
}

TEST(BlockClock, AudioTheHostReportsLostIsTimedByTheHostAtOnce) {
  std::vector<Arrival> arrivals;
  live(arrivals, START, 50, 0.02, 0.02);
  live(arrivals, START + 50 * BLOCK + 5, 10, 0.02, 0.02);
  arrivals[50].overflowed = true;
  EXPECT_LT(worst_error(arrivals), 0.001);
}

TEST(BlockClock, ASoundCardClockThatDriftsStaysWithinToleranceOfTheWallClock) {
  for (const double rate_error : {-0.002, 0.002}) {
    SCOPED_TRACE(rate_error);
    std::vector<Arrival> arrivals;
    live(arrivals, START, 5000, 0.03, 0.03, BLOCK * (1 + rate_error));
    EXPECT_LT(worst_error(arrivals), BlockClock::TOLERANCE_SECONDS + 0.01);
  }
}

TEST(BlockClock, AStampIsNeverLaterThanItsArrivalAndAlwaysLaterThanTheOneBefore) {
  // A host that claims the blocks are from the future, then jumps back.
  std::vector<Arrival> arrivals;
  for (int b = 0; b < 40; ++b) {
    const double arrived = START + b * BLOCK;
    arrivals.push_back({arrived, b < 20 ? -1.0 : (b % 2 ? 0.0 : 3.0), arrived});
  }
  const std::vector<double> stamps = stamps_of(arrivals);
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    EXPECT_LE(stamps[i], arrivals[i].arrived) << i;
    if (i > 0) {
      EXPECT_GT(stamps[i], stamps[i - 1]) << i;
    }
  }
}

}  // namespace
}  // namespace korvane
