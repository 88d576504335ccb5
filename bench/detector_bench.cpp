// Cost of one block through each detector (level, estimate, history, the
// templates of 50 two-tone sets), in white noise: the standard detector and
// the sensitive one, which also sums neighbouring blocks' spectra and scores
// the tone sets' 100 frequencies (goal: at most 3 times the standard's).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/settings_file.hpp"
#include "detect/block_detector.hpp"
#include "fifty_tone_sets.hpp"
#include "tones/tone_snapshot.hpp"

namespace {

using namespace korvane;

constexpr std::size_t BLOCKS = 64;  // of noise, taken in turn

std::vector<std::vector<std::int16_t>> noise_blocks() {
  std::mt19937 random(11);
  std::normal_distribution<double> hiss(0.0, 3000.0);
  std::vector<std::vector<std::int16_t>> blocks(BLOCKS, std::vector<std::int16_t>(CHUNK));
  for (auto& block : blocks) {
    for (auto& sample : block) sample = static_cast<std::int16_t>(hiss(random));
  }
  return blocks;
}

void one_block(benchmark::State& state, DetectorKind kind) {
  const ToneSnapshot tones = build_tone_snapshot(SettingsFile::parse(bench::fifty_tone_sets()));
  const auto blocks = noise_blocks();
  BlockDetector detector(kind);
  std::size_t next = 0;
  for (auto _ : state) {
    const BlockOutcome outcome = detector.analyse(blocks[next], tones, 300, 0);
    benchmark::DoNotOptimize(outcome.matched.data());
    next = (next + 1) % BLOCKS;
  }
  state.SetItemsProcessed(state.iterations());
}

void standard_detector(benchmark::State& state) { one_block(state, DetectorKind::standard); }
void sensitive_detector(benchmark::State& state) { one_block(state, DetectorKind::sensitive); }
BENCHMARK(standard_detector)->Unit(benchmark::kMicrosecond);
BENCHMARK(sensitive_detector)->Unit(benchmark::kMicrosecond);

}  // namespace
