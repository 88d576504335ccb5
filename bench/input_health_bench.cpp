// The input health watch's share of a detection-loop pass: one block of 2048
// samples (0.2 s of audio) observed with every alarm watched. A pass also
// waits 0.1 s and reads 0.2 s of audio, so anything in microseconds is far
// below what the idle footprint can show.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "detect/input_health.hpp"

namespace {

using namespace korvane;

void BM_ObserveOneBlock(benchmark::State& state) {
  std::vector<std::int16_t> block(2048);
  for (std::size_t n = 0; n < block.size(); ++n) {
    block[n] = static_cast<std::int16_t>(12000 * std::sin(0.4 * static_cast<double>(n)));
  }
  const InputHealthLimits limits{.audio_threshold = 300, .silent_minutes = 30, .stuck_minutes = 10};
  InputHealth health(0);
  double now = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(health.observe(block, 12000, now, limits));
    now += 0.3;
  }
}
BENCHMARK(BM_ObserveOneBlock);

}  // namespace
