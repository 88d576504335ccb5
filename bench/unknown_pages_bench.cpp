// The unknown-page watcher's share of a detection-loop pass: the block's
// share of power at its peak (over the estimator's 513 band bins) and one
// observation, on a stream of pages, voice-like blocks and silence, against
// 50 tone sets. Goal: under 2 µs per block.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/settings_file.hpp"
#include "detect/estimator.hpp"
#include "detect/unknown_pages.hpp"
#include "fifty_tone_sets.hpp"
#include "tones/tone_snapshot.hpp"

namespace {

using namespace korvane;

constexpr double BLOCK = static_cast<double>(CHUNK) / RATE;

// A minute of blocks: unknown pages, a known one, voice-like changes and quiet.
std::vector<std::optional<double>> stream() {
  std::vector<std::optional<double>> blocks;
  const auto add = [&](std::optional<double> hz, std::size_t count) { blocks.insert(blocks.end(), count, hz); };
  for (int round = 0; round < 8; ++round) {
    add(700, 6);
    add(1100, 16);
    add(std::nullopt, 8);
    for (int i = 0; i < 10; ++i) add(300.0 + (i * 7919) % 900, 1);
  }
  return blocks;
}

void BM_PeakShare(benchmark::State& state) {
  FrequencyEstimator estimator;
  std::vector<std::int16_t> block(CHUNK);
  for (std::size_t n = 0; n < block.size(); ++n)
    block[n] = static_cast<std::int16_t>(12000 * std::sin(0.4 * static_cast<double>(n)));
  estimator.estimate(block, 0);
  for (auto _ : state) benchmark::DoNotOptimize(estimator.peak_share());
}
BENCHMARK(BM_PeakShare);

void BM_ObserveOneBlock(benchmark::State& state) {
  const ToneSnapshot tones = build_tone_snapshot(SettingsFile::parse(bench::fifty_tone_sets()));
  const std::vector<std::optional<double>> blocks = stream();
  UnknownPageWatcher watcher(BLOCK);
  std::size_t next = 0;
  double now = 1714567890;
  for (auto _ : state) {
    benchmark::DoNotOptimize(watcher.observe({.sequence = next, .end = now, .tone_hz = blocks[next]}, tones));
    next = (next + 1) % blocks.size();
    now += BLOCK;
  }
}
BENCHMARK(BM_ObserveOneBlock);

}  // namespace
