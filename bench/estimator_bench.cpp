// Cost of one frequency estimate on a 2048-sample block (goal: under 50 µs).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "detect/estimator.hpp"

namespace {

void estimate_one_block(benchmark::State& state) {
  // Fills one CHUNK-sized block with a steady 1000 Hz sine of amplitude 8000 at korvane::RATE, so
  // every iteration estimates the same known tone.
  std::vector<std::int16_t> block(korvane::CHUNK);
  for (int n = 0; n < korvane::CHUNK; ++n) {
    block[static_cast<std::size_t>(n)] =
        static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 1000.0 * n / korvane::RATE));
  }
  korvane::FrequencyEstimator estimator;
  // DoNotOptimize keeps each estimate's result alive, so the call cannot be dropped from the timed
  // loop.
  for (auto _ : state) benchmark::DoNotOptimize(estimator.estimate(block, 0.0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(estimate_one_block)->Unit(benchmark::kNanosecond);

}  // namespace
